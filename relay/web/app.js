// The browser's side of the room: a participant like the desktop client, talking JSON over the
// server's WebSocket (the messages are described in the README). Text from the room is only
// ever put into the page as text.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const nameField = $('name'), toField = $('to'), textField = $('text'), log = $('log');
  const state = $('state'), fullText = $('fulltext'), fullPanel = $('full');
  const maxShown = 2000;         // lines kept on screen
  const maxShownChars = 400000;  // and at most this much text, so a room of long lines stays light
  // A line is shown in the live view up to this length: a browser lays out a long run of letters
  // without a blank a quarter of a second at a time, so a pupil sending such lines at the room's
  // rate would keep the page busy; the full text has every line whole.
  const maxLineChars = 4000;

  let socket = null;
  let number = 0;          // our participant number in this connection
  let announced = '';      // the name the server has from us
  let participants = [];
  let retry = 0;           // reconnect attempts since the last success
  let notifyAllowed = typeof Notification !== 'undefined' && Notification.permission === 'granted';
  // The live view follows new lines unless the reader scrolled up to read; whatever else changes
  // its size (the full text opening beside or below it, a turned phone) keeps it following.
  let following = true;
  let pinned = 0;  // where the view was last put at its bottom
  const toBottom = () => { log.scrollTop = log.scrollHeight; pinned = log.scrollTop; };
  // A scroll event comes a frame after the scroll, and lines drawn meanwhile leave the bottom out
  // of reach although the reader never moved: only a move up from where the view was put is the
  // reader's own, and reaching the bottom again follows again.
  log.addEventListener('scroll', () => {
    if (log.scrollHeight - log.scrollTop - log.clientHeight < 40) {
      following = true;
      pinned = log.scrollTop;
    } else if (log.scrollTop < pinned - 1) {
      following = false;
    }
  });
  if (typeof ResizeObserver !== 'undefined') {
    new ResizeObserver(() => { if (following) toBottom(); }).observe(log);
  }

  nameField.value = localStorage.getItem('velName') || '';

  // Names the desktop client would send: no ":" (it writes "|"), no line breaks, 20 characters.
  const cleanName = (s) => s.replace(/:/g, '|').replace(/[\r\n\t]/g, ' ').trim().slice(0, 20);

  function setState(text) { state.textContent = text; }

  // Lines are put on screen at most once a frame, however many arrive: laying the view out and
  // scrolling it for each line of a busy room (a few computers sending long lines as fast as the
  // server lets them) kept the page from answering at all. A hidden tab draws no frames, so a
  // timer stands in; what waits is bounded like the view itself.
  let pending = [];
  let drawing = false;
  let shownChars = 0;

  function draw() {
    if (!drawing) return;
    drawing = false;
    const lines = document.createDocumentFragment();
    for (const [text, kind] of pending) {
      const p = document.createElement('p');
      p.textContent = text.length > maxLineChars
        ? text.slice(0, maxLineChars) + ' … (строка длиннее; целиком она в «Весь разговор»)'
        : text;
      if (kind) p.className = kind;
      lines.append(p);
      shownChars += p.textContent.length;
    }
    pending = [];
    log.append(lines);
    while (log.childElementCount > 1 &&
           (log.childElementCount > maxShown || shownChars > maxShownChars)) {
      shownChars -= log.firstElementChild.textContent.length;
      log.firstElementChild.remove();
    }
    if (following) toBottom();
  }

  function show(text, kind) {
    pending.push([text, kind]);
    if (pending.length > 2 * maxShown) pending = pending.slice(-maxShown);
    if (kind === 'own' || kind === 'own private') following = true;
    if (!drawing) {
      drawing = true;
      requestAnimationFrame(draw);
      setTimeout(draw, 250);
    }
  }

  function send(message) {
    if (socket && socket.readyState === WebSocket.OPEN) {
      socket.send(JSON.stringify(message));
      return true;
    }
    return false;
  }

  function announce() {
    const name = cleanName(nameField.value);
    if (!name || name === announced) return;
    if (send({ type: 'name', name })) {
      announced = name;
      localStorage.setItem('velName', name);
    }
  }

  function fillRecipients() {
    const chosen = toField.value;
    const options = [new Option('Всем', '')];
    for (const p of participants) {
      if (p.number !== number) options.push(new Option(p.name, String(p.number)));
    }
    toField.replaceChildren(...options);
    toField.value = options.some((o) => o.value === chosen) ? chosen : '';
  }

  function notifyHidden(text) {
    if (!document.hidden || !notifyAllowed) return;
    try { new Notification('Разговор', { body: text }); } catch (e) { /* not here */ }
  }

  function received(m) {
    switch (m.type) {
      case 'line': {
        if (m.private && m.text.startsWith('Сервер: имя «') && m.text.includes('уже занято')) {
          announced = '';  // refused: the server keeps what we had, which is no name of ours
          setState('Это имя занято, впишите другое');
        }
        const own = announced && m.text.startsWith(announced + ': ');
        show(m.text, [own ? 'own' : '', m.private ? 'private' : ''].join(' ').trim());
        if (!own) notifyHidden(m.text);
        break;
      }
      case 'names':
        participants = m.participants;
        fillRecipients();
        break;
      case 'fulltext':
        fullText.textContent = m.text;
        fullPanel.hidden = false;
        $('all').setAttribute('aria-expanded', 'true');
        fullText.scrollTop = fullText.scrollHeight;
        break;
      case 'notice':
        if (m.number) number = m.number;
        break;
      default:
        break;
    }
  }

  function connect() {
    setState(retry ? 'Подключение снова…' : 'Подключение…');
    const ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws');
    socket = ws;
    ws.onopen = () => {
      retry = 0;
      announced = '';
      setState('Подключено');
      announce();
    };
    ws.onmessage = (e) => {
      // one value per line: a busy room sends the lines of a moment in one message; a public
      // line comes as its text alone
      for (const part of String(e.data).split('\n')) {
        if (!part) continue;
        let m;
        try { m = JSON.parse(part); } catch (err) { continue; }
        if (typeof m === 'string') received({ type: 'line', text: m });
        else if (m && typeof m === 'object') received(m);
      }
    };
    ws.onclose = () => {
      if (socket !== ws) return;
      socket = null;
      participants = [];
      fillRecipients();
      const delay = Math.min(30000, 1000 * 2 ** Math.min(retry, 5)) * (0.75 + Math.random() / 2);
      retry += 1;
      setState('Нет связи с сервером; новая попытка через ' + Math.round(delay / 1000) + ' с');
      setTimeout(connect, delay);
    };
  }

  $('compose').addEventListener('submit', (e) => {
    e.preventDefault();
    const text = textField.value.replace(/[\r\n]+/g, ' ');
    if (!text.trim()) return;
    announce();
    if (!announced) {
      setState(socket ? 'Сначала впишите ваше имя' : 'Нет связи с сервером');
      nameField.focus();
      return;
    }
    const line = announced + ': ' + text;
    const to = toField.value;
    const ok = to ? send({ type: 'private', to: Number(to), text: line }) : send({ type: 'line', text: line });
    if (ok) textField.value = '';
  });
  nameField.addEventListener('change', announce);
  nameField.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); announce(); textField.focus(); } });
  $('all').addEventListener('click', () => send({ type: 'fulltext' }));
  $('fullclose').addEventListener('click', () => {
    fullPanel.hidden = true;
    $('all').setAttribute('aria-expanded', 'false');
    $('all').focus();
  });
  $('notify').addEventListener('click', () => {
    if (typeof Notification === 'undefined') { setState('Этот браузер не умеет уведомлять'); return; }
    Notification.requestPermission().then((p) => {
      notifyAllowed = p === 'granted';
      // browsers allow notifications only to https pages and to pages of this very computer
      if (!notifyAllowed && !window.isSecureContext) setState('Браузер не разрешает уведомления страницам без https');
      else if (!notifyAllowed) setState('Уведомления не разрешены');
    });
  });

  connect();
})();
