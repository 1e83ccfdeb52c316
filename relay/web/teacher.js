// The teacher's console: signs in with the teacher's key, then shows the room live over the
// console's WebSocket (/teacher/ws) and sends the operator's actions, each answered with the
// text "velserver ctl" would print. Text from the room is only ever put into the page as text.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);

  // A key in the address (…/teacher#KEY, from "velserver ctl teacher-link") leaves the address
  // bar and the history before anything else happens; the links of the page's own sections stay.
  let linkKey = '';
  {
    let raw = '';
    try { raw = decodeURIComponent(location.hash.slice(1)); } catch (e) { raw = location.hash.slice(1); }
    if (raw && !document.getElementById(raw)) {
      linkKey = raw;
      history.replaceState(null, '', location.pathname + location.search);
    }
  }

  const state = $('state'), signinPanel = $('signin'), consolePanel = $('console');
  const keyField = $('key'), signinStatus = $('signinstatus'), signoutButton = $('signout');
  const peopleList = $('peoplelist'), peopleStatus = $('peoplestatus'), peopleHead = $('peoplehead');
  const banList = $('banlist'), banStatus = $('banstatus'), bansHead = $('banshead');
  const log = $('log'), inboxBox = $('inboxbox'), inboxList = $('inboxlist');
  const sayField = $('saytext'), sayStatus = $('saystatus');
  const maxLines = 2000, maxInbox = 1000;  // kept on screen

  let socket = null;
  let retry = 0;             // reconnect attempts since the last success
  let retryTimer = 0;
  let signedIn = false;      // a console socket was open with this page's session
  let focusOnOpen = false;   // after "Войти": the console takes the focus once it is there
  let nextId = 1;
  const pending = new Map();  // action id -> where its answer goes
  let participants = [];
  const cards = new Map();    // participant number -> its card
  const banItems = new Map(); // address -> its line

  function setState(text) { state.textContent = text; }

  // ---- times: the server sends wall-clock seconds since 1970 ----
  const two = (n) => String(n).padStart(2, '0');
  function clock(seconds, withSeconds) {
    if (typeof seconds !== 'number' || !seconds) return '';
    const d = new Date(seconds * 1000), now = new Date();
    let text = d.getHours() + ':' + two(d.getMinutes()) + (withSeconds ? ':' + two(d.getSeconds()) : '');
    if (d.toDateString() !== now.toDateString()) text = two(d.getDate()) + '.' + two(d.getMonth() + 1) + ' ' + text;
    return text;
  }

  function element(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function showAnswer(where, text, ok) {
    where.textContent = text;
    where.classList.toggle('bad', !ok);
  }

  // ---- a scrolled box that follows new items unless its reader scrolled up ----
  // `trim` drops what the box no longer keeps; it runs just before the box is put at its bottom,
  // so that dropping from the top never looks like the reader moving.
  function follower(box, trim = () => {}) {
    let following = true;
    let pinned = 0;  // where the box was last put at its bottom
    const toBottom = () => { box.scrollTop = box.scrollHeight; pinned = box.scrollTop; };
    // A scroll event comes a frame after the scroll, and items added meanwhile leave the bottom
    // out of reach although the reader never moved: only a move up from where the box was put is
    // the reader's own, and reaching the bottom again follows again.
    box.addEventListener('scroll', () => {
      if (box.scrollHeight - box.scrollTop - box.clientHeight < 40) {
        following = true;
        pinned = box.scrollTop;
      } else if (box.scrollTop < pinned - 1) {
        following = false;
      }
    });
    if (typeof ResizeObserver !== 'undefined') {
      new ResizeObserver(() => { if (following) toBottom(); }).observe(box);
    }
    // scrolled once a frame, however many items came: scrolling lays the box out, and a room
    // sending lines as fast as the server lets it kept the page busy doing so for each line
    let due = false;
    const scrollSoon = () => {
      if (!due) return;
      due = false;
      trim();
      if (following) toBottom();
    };
    return {
      added() {
        if (due) return;
        due = true;
        requestAnimationFrame(scrollSoon);
        setTimeout(scrollSoon, 250);  // a hidden tab draws no frames
      },
      reset() { trim(); following = true; toBottom(); },
    };
  }
  const logFollow = follower(log, trimLog), inboxFollow = follower(inboxBox);

  // ---- the socket ----
  function send(message, answerTo) {
    if (!socket || socket.readyState !== WebSocket.OPEN) {
      showAnswer(answerTo, 'Нет связи с сервером: не отправлено', false);
      return false;
    }
    message.id = nextId++;
    pending.set(message.id, answerTo);
    showAnswer(answerTo, 'Отправлено…', true);
    socket.send(JSON.stringify(message));
    return true;
  }

  function showSignIn(why, fine) {
    signedIn = false;
    $('elsewhere').hidden = true;
    consolePanel.hidden = true;
    signoutButton.hidden = true;
    signinPanel.hidden = false;
    setState('Войдите с ключом учителя');
    showAnswer(signinStatus, why || '', !why || !!fine);
  }

  function showConsole() {
    signinPanel.hidden = true;
    consolePanel.hidden = false;
    signoutButton.hidden = false;
    if (focusOnOpen) {
      focusOnOpen = false;
      peopleHead.focus();
    }
  }

  function connect() {
    clearTimeout(retryTimer);
    setState(retry ? 'Подключение снова…' : 'Подключение…');
    const ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/teacher/ws');
    let opened = false;
    socket = ws;
    ws.onopen = () => {
      opened = true;
      signedIn = true;
      retry = 0;
      setState('Подключено');
      showConsole();
    };
    ws.onmessage = (e) => {
      for (const part of String(e.data).split('\n')) {
        if (!part) continue;
        let m;
        try { m = JSON.parse(part); } catch (err) { continue; }
        if (m && typeof m === 'object') received(m);
      }
    };
    ws.onclose = () => {
      if (socket !== ws) return;
      socket = null;
      for (const where of pending.values()) showAnswer(where, 'Связь прервалась: выполнено ли, не известно', false);
      pending.clear();
      if (opened) {
        reconnectLater();
        return;
      }
      // Refused before it opened: no session (or it has ended), unless the server is away.
      fetch('/teacher/console.css', { method: 'HEAD', cache: 'no-store' }).then(
        () => showSignIn(signedIn ? 'Сеанс консоли окончен: войдите снова' : ''),
        () => reconnectLater());
    };
  }

  function reconnectLater() {
    const delay = Math.min(30000, 1000 * 2 ** Math.min(retry, 5)) * (0.75 + Math.random() / 2);
    retry += 1;
    setState('Нет связи с сервером; новая попытка через ' + Math.round(delay / 1000) + ' с');
    retryTimer = setTimeout(connect, delay);
  }

  function disconnect() {
    clearTimeout(retryTimer);
    const ws = socket;
    socket = null;
    if (ws) ws.close();
    pending.clear();
  }

  function received(m) {
    switch (m.type) {
      case 'state':
        showParticipants(m.participants);
        showBans(m.bans);
        log.replaceChildren();
        logChars = 0;
        for (const l of m.conversation || []) addLine(l);
        logFollow.reset();
        inboxList.replaceChildren();
        for (const i of m.inbox || []) addInbox(i, false);
        $('noinbox').hidden = inboxList.childElementCount > 0;
        countNew();
        inboxFollow.reset();
        break;
      case 'participants':
        showParticipants(m.participants);
        break;
      case 'bans':
        showBans(m.bans);
        break;
      case 'line':
        addLine(m);
        logFollow.added();
        break;
      case 'inbox':
        addInbox(m, true);
        inboxFollow.added();
        break;
      case 'answer': {
        const where = pending.get(m.id);
        pending.delete(m.id);
        if (where) showAnswer(where, String(m.text || (m.ok ? 'Готово' : 'Не выполнено')), m.ok !== false);
        break;
      }
      case 'signedout': {
        const why = String(m.why || 'Сеанс консоли окончен: войдите снова');
        disconnect();
        showSignIn(why);
        // closed for a newer console, the session still holds: no key needed to come back
        $('elsewhere').hidden = !why.includes('новая консоль');
        break;
      }
      default:
        break;
    }
  }

  // ---- "Разговор" ----
  // A line is shown up to maxLineChars (a long run of letters without a blank takes a browser a
  // quarter of a second to lay out) and the box keeps at most maxLogChars of text.
  const maxLineChars = 4000, maxLogChars = 400000;
  let logChars = 0;
  function addLine(l) {
    const p = element('p');
    const time = clock(l.time, true);
    if (time) p.append(element('span', 'time', time + ' '));
    let text = String(l.text || '');
    if (text.length > maxLineChars) text = text.slice(0, maxLineChars) + ' … (строка длиннее)';
    p.append(text);
    log.append(p);
    logChars += p.textContent.length;
  }
  // Between two frames the box may hold more than it keeps; what waits is bounded by the room's
  // own rate for a quarter of a second at most.
  function trimLog() {
    while (log.childElementCount > 1 && (log.childElementCount > maxLines || logChars > maxLogChars)) {
      logChars -= log.firstElementChild.textContent.length;
      log.firstElementChild.remove();
    }
  }

  // ---- the actions, each in a small form that opens beside its button ----
  const actions = {
    tell: { button: 'Ответить лично', field: 'Текст', submit: 'Послать', kind: 'text', required: true },
    mute: { button: 'Запретить писать', field: 'Минут', submit: 'Запретить', kind: 'minutes', value: '10' },
    kick: { button: 'Отключить', field: 'Причина (можно не писать)', submit: 'Отключить', kind: 'text' },
    ban: { button: 'Запретить вход', field: 'Минут', submit: 'Запретить', kind: 'minutes', value: '30' },
  };
  let formCount = 0;

  // A form for `act`, opened by `opener`; `done(value)` sends it.
  function actionForm(act, opener, done) {
    const spec = actions[act];
    const form = element('form', 'act');
    const id = 'f' + ++formCount;
    const label = element('label', '', spec.field);
    label.htmlFor = id;
    const input = element('input');
    input.id = id;
    input.autocomplete = 'off';
    if (spec.kind === 'minutes') {
      input.type = 'number';
      input.min = '1';
      input.max = '1440';
      input.inputMode = 'numeric';
      input.required = true;
      input.value = spec.value;
    } else {
      input.maxLength = 2000;
      input.required = !!spec.required;
    }
    const ok = element('button', 'go', spec.submit);
    ok.type = 'submit';
    const cancel = element('button', '', 'Отмена');
    cancel.type = 'button';
    form.append(label, input, ok, cancel);
    const close = () => {
      form.remove();
      opener.setAttribute('aria-expanded', 'false');
      if (opener.isConnected) opener.focus();
    };
    cancel.addEventListener('click', close);
    form.addEventListener('keydown', (e) => { if (e.key === 'Escape') { e.preventDefault(); close(); } });
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      const value = input.value.replace(/[\r\n\t]+/g, ' ').trim();
      if (spec.required && !value) { input.focus(); return; }
      close();
      done(value);
    });
    form.setAttribute('aria-label', opener.getAttribute('aria-label'));
    return { form, input };
  }

  function openForm(act, holder, opener, done) {
    const open = holder.querySelector('form.act');
    if (open) {
      const was = open.dataset.act;
      open.remove();
      for (const b of holder.querySelectorAll('[aria-expanded=true]')) b.setAttribute('aria-expanded', 'false');
      if (was === act) return;  // the same button again closes it
    }
    const { form, input } = actionForm(act, opener, done);
    form.dataset.act = act;
    holder.append(form);
    opener.setAttribute('aria-expanded', 'true');
    input.focus();
    input.select();
  }

  // ---- "Участники" ----
  const who = (p) => (p.name ? p.name : '#' + p.number + ' (без имени)');

  function makeCard(number) {
    const li = element('li', 'card');
    const head = element('p', 'cardhead');
    const name = element('strong', 'pname');
    const num = element('span', 'pnum');
    const kind = element('span', 'kind');
    head.append(name, ' ', num, ' ', kind);
    const facts = element('p', 'facts');
    const address = element('span', 'address'), since = element('span'), lines = element('span');
    const muted = element('span', 'muted');
    facts.append(address, ' · ', since, ' · ', lines, ' · ', muted);
    const buttons = element('div', 'actions');
    const holder = element('div', 'formholder');
    const answer = element('p', 'answer');
    answer.setAttribute('role', 'status');
    const card = { li, name, num, kind, address, since, lines, muted, answer, buttons: {}, person: null };
    for (const act of ['tell', 'mute', 'unmute', 'kick', 'ban']) {
      const b = element('button', act === 'kick' || act === 'ban' ? 'danger' : '',
                        act === 'unmute' ? 'Разрешить писать' : actions[act].button);
      b.type = 'button';
      if (act !== 'unmute') b.setAttribute('aria-expanded', 'false');
      buttons.append(b);
      card.buttons[act] = b;
      const person = () => '#' + number;
      if (act === 'unmute') {
        b.addEventListener('click', () => send({ type: 'unmute', person: person() }, answer));
        continue;
      }
      b.addEventListener('click', () => openForm(act, holder, b, (value) => {
        // a kick or a ban takes the card away: its answer stands above the list
        const where = act === 'kick' || act === 'ban' ? peopleStatus : answer;
        const message = { type: act, person: person() };
        if (act === 'tell') message.text = value;
        else if (act === 'kick') message.reason = value;
        else message.minutes = Number(value);
        send(message, where);
      }));
    }
    li.append(head, facts, buttons, holder, answer);
    return card;
  }

  function fillCard(card, p) {
    const name = who(p);
    card.name.textContent = p.name || '(без имени)';
    card.num.textContent = '#' + p.number;
    card.kind.textContent = p.browser ? 'браузер' : 'программа';
    card.address.textContent = String(p.address || '');
    card.since.textContent = 'с ' + clock(p.since, true);
    card.lines.textContent = 'строк: ' + (p.lines || 0);
    const until = clock(p.muted_until, false);
    card.muted.textContent = until ? 'писать запрещено до ' + until : 'может писать';
    card.li.classList.toggle('is-muted', !!until);
    // a lifted mute takes "Разрешить писать" away: its focus goes to "Запретить писать"
    if (!until && document.activeElement === card.buttons.unmute) card.buttons.mute.focus();
    card.buttons.unmute.hidden = !until;
    for (const [act, b] of Object.entries(card.buttons)) {
      b.setAttribute('aria-label', b.textContent + ': ' + name);
      const open = card.li.querySelector('form.act');
      if (open && open.dataset.act === act) open.setAttribute('aria-label', b.textContent + ': ' + name);
    }
  }

  // Cards stay while their participant does, so a form being filled in survives each update.
  function showParticipants(list) {
    participants = Array.isArray(list) ? list : [];
    const seen = new Set();
    let before = peopleList.firstElementChild;
    for (const p of participants) {
      seen.add(p.number);
      let card = cards.get(p.number);
      if (!card) {
        card = makeCard(p.number);
        cards.set(p.number, card);
      }
      fillCard(card, p);
      if (card.li !== before) peopleList.insertBefore(card.li, before);
      else before = before.nextElementSibling;
    }
    for (const [number, card] of cards) {
      if (seen.has(number)) continue;
      const hadFocus = card.li.contains(document.activeElement);
      card.li.remove();
      cards.delete(number);
      if (hadFocus) peopleHead.focus();
    }
    $('nobody').hidden = participants.length > 0;
    $('peoplecount').textContent = participants.length ? '(' + participants.length + ')' : '';
  }

  // ---- "Запреты" ----
  function showBans(list) {
    const bans = Array.isArray(list) ? list : [];
    const seen = new Set();
    for (const b of bans) {
      const address = String(b.address || '');
      seen.add(address);
      let item = banItems.get(address);
      if (!item) {
        const li = element('li', 'ban');
        const what = element('span', 'address', address);
        const until = element('span', 'until');
        const lift = element('button', '', 'Снять запрет');
        lift.type = 'button';
        lift.setAttribute('aria-label', 'Снять запрет: ' + address);
        lift.addEventListener('click', () => send({ type: 'unban', address }, banStatus));
        li.append(what, ' ', until, ' ', lift);
        item = { li, until };
        banItems.set(address, item);
      }
      const end = clock(b.until, false);
      item.until.textContent = end ? 'до ' + end : 'до остановки сервера';
      banList.append(item.li);
    }
    for (const [address, item] of banItems) {
      if (seen.has(address)) continue;
      const hadFocus = item.li.contains(document.activeElement);
      item.li.remove();
      banItems.delete(address);
      if (hadFocus) bansHead.focus();
    }
    $('nobans').hidden = bans.length > 0;
  }

  // ---- "Сообщения серверу" ----
  // The one to answer: the sender if still here under that number, else whoever holds his name.
  function sender(m) {
    const same = participants.find((p) => p.number === m.number && p.name === m.name);
    if (same) return '#' + same.number;
    const named = m.name && participants.find((p) => p.name === m.name);
    if (named) return '#' + named.number;
    return m.name || '#' + m.number;
  }

  // Lines that came while the console was open stay marked new until answered or looked at, so
  // that a question to the computer is not lost among the room's lines; the tab's title counts them.
  const title = document.title;
  const freshKeys = new Set();  // kept across a reconnection's fresh state
  const inboxKey = (m) => m.time + ' ' + m.number + ' ' + m.text;
  function countNew() {
    const n = inboxList.querySelectorAll('.fresh').length;
    $('inboxnew').textContent = n ? '(новых: ' + n + ')' : '';
    document.title = n ? '(' + n + ') ' + title : title;
  }
  function addInbox(m, fresh) {
    const key = inboxKey(m);
    if (fresh) freshKeys.add(key);
    while (freshKeys.size > maxInbox) freshKeys.delete(freshKeys.values().next().value);
    const li = element('li', freshKeys.has(key) ? 'msg fresh' : 'msg');
    const seen = () => {
      if (!freshKeys.delete(key)) return;
      li.classList.remove('fresh');
      countNew();
    };
    li.addEventListener('focusin', seen);
    li.addEventListener('pointerdown', seen);
    const meta = element('p', 'meta');
    const name = m.name || '(без имени)';
    meta.append(element('span', 'time', clock(m.time, true)), ' ', element('strong', '', name), ' ',
                element('span', 'pnum', '#' + m.number), ' ', element('span', 'address', String(m.address || '')));
    const text = element('p', 'text', String(m.text || ''));
    const reply = element('button', '', 'Ответить лично');
    reply.type = 'button';
    reply.setAttribute('aria-label', 'Ответить лично: ' + name);
    reply.setAttribute('aria-expanded', 'false');
    const holder = element('div', 'formholder');
    const answer = element('p', 'answer');
    answer.setAttribute('role', 'status');
    reply.addEventListener('click', () => openForm('tell', holder, reply, (value) =>
      send({ type: 'tell', person: sender(m), text: value }, answer)));
    li.append(meta, text, reply, holder, answer);
    inboxList.append(li);
    while (inboxList.childElementCount > maxInbox) inboxList.firstElementChild.remove();
    $('noinbox').hidden = true;
    countNew();
  }

  // ---- "Сказать всем" ----
  $('sayform').addEventListener('submit', (e) => {
    e.preventDefault();
    const text = sayField.value.replace(/[\r\n\t]+/g, ' ').trim();
    if (!text) return;
    if (send({ type: 'say', text }, sayStatus)) sayField.value = '';
  });

  // ---- signing in and out ----
  async function signIn(typed, typedHere) {
    // a header carries Latin-1 only: the server decodes %XX (a key typed on a Russian layout)
    const key = encodeURIComponent(typed.replace(/\s+/g, ''));
    if (!key) { showSignIn('Впишите ключ учителя'); keyField.focus(); return; }
    showAnswer(signinStatus, 'Вход…', true);
    let r;
    try {
      // under the page's "no-referrer" a browser may send "null" as the Origin: not for this one
      r = await fetch('/teacher/session', { method: 'POST', headers: { 'X-Teacher-Key': key },
                                            cache: 'no-store', referrerPolicy: 'same-origin' });
    } catch (err) {
      showSignIn('Нет связи с сервером');
      return;
    }
    if (r.ok) {
      keyField.value = '';
      showAnswer(signinStatus, '', true);
      focusOnOpen = typedHere;  // a keyboard user goes on from the list, not from the top
      disconnect();
      connect();
      return;
    }
    let text = '';
    try { text = (await r.text()).trim(); } catch (err) { /* none */ }
    if (r.status === 429) {
      const wait = Number(r.headers.get('Retry-After'));
      text = (text || 'Слишком много неверных ключей') + (wait > 0 ? ' (ещё ' + wait + ' с)' : '');
    }
    showSignIn(text || (r.status === 403 ? 'Неверный ключ учителя' : 'Сервер ответил ' + r.status));
    keyField.focus();
    keyField.select();
  }

  $('signinform').addEventListener('submit', (e) => {
    e.preventDefault();
    signIn(keyField.value, true);
  });
  $('again').addEventListener('click', () => { focusOnOpen = true; connect(); });
  $('showkey').addEventListener('change', (e) => { keyField.type = e.target.checked ? 'text' : 'password'; });
  signoutButton.addEventListener('click', async () => {
    disconnect();
    try {
      await fetch('/teacher/signout', { method: 'POST', cache: 'no-store', referrerPolicy: 'same-origin' });
    } catch (err) { /* the session ends with the server anyway */ }
    showSignIn('Вы вышли из консоли', true);
    keyField.focus();
  });

  if (linkKey) signIn(linkKey, false);
  else connect();
})();
