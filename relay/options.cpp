/*
 * Turns velserver's command line into an Options value, and derives the default control and
 * teacher-key paths next to the history file. ParseOptions reads the arguments once, left to
 * right. Each recognised name takes its value from after '=' or from the next argument, and the
 * value is checked and stored at once. The first bad argument stops parsing and leaves a Russian
 * message in `error`. Rules that involve several options together are checked only after the loop.
 * UsageText builds the help text from fixed lines and the platform's own text pieces, so its
 * wording differs by system.
 */
#include "options.h"

#include <cctype>
#include <charconv>
#include <utility>
#include <string_view>

#include "platform/platform.h"
#include "room_announcer.h"

namespace vel::relay {

// A repeated option overwrites the earlier value, except --web-host, which appends. `o` starts
// from the defaults in Options, so an option that is not given keeps its default.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& error) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Only these two exact spellings count, and neither takes a value. "--help=x" is split below
    // into the name "--help", which is not in the list of known names, so it is refused. Setting
    // `help` does not stop the loop, so a later bad argument still fails the parse.
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    // Only an argument that starts with "--" and contains '=' is split. For example, "--port=3019"
    // gives the name "--port" and the value "3019". "--listen=" gives an empty value that is
    // present, so no further argument is consumed. Any other argument is used whole as the name.
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    // These five names share one parse path below: an unsigned 32-bit number from 0 to 1000000000.
    const bool numeric = name == "--flood-lines" || name == "--flood-bytes" ||
                         name == "--per-address" || name == "--name-deadline" ||
                         name == "--history-max";
    const bool announcing = name == "--announce" || name == "--room-name";
    // Every name that reaches the branches below is one listed here. A bare word, a single-dash
    // option other than "-h", or a misspelt name fails here before any value is read.
    if (name != "--listen" && name != "--port" && name != "--history" && name != "--control" &&
        name != "--web" && name != "--web-host" && name != "--teacher-key" &&
        name != "--teacher" && name != "--memory-limit" && name != "--tls-cert" &&
        name != "--tls-key" && !numeric && !announcing) {
      error = "неизвестный параметр «" + std::string(arg) + "»";
      return std::nullopt;
    }
    // The next argument is taken as the value even if it looks like an option, and `++i` makes
    // sure it is never read as a name. For example, "--port --web" makes "--web" the port value,
    // which then fails the number check.
    if (!value) {
      if (i + 1 >= argc) {
        error = "после " + std::string(name) + " нужно значение";
        return std::nullopt;
      }
      value = argv[++i];
    }
    // Kept apart from the other numbers because it fills a 64-bit field. The upper bound 1 << 40 =
    // 1099511627776 is allowed.
    if (name == "--memory-limit") {
      // bytes, as --history-max; beyond the 32 bits of the other numbers
      std::uint64_t n = 0;
      // std::from_chars does not accept a leading sign, '+' or whitespace. The end check below
      // refuses trailing text, so "256M" fails rather than reading as 256.
      const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
      if (ec != std::errc{} || end != value->data() + value->size() || n > (std::uint64_t{1} << 40)) {
        error = "после --memory-limit нужно число байт от 0 до 1099511627776, а не «" +
                std::string(*value) + "»";
        return std::nullopt;
      }
      o.memory_limit = n;
    } else if (name == "--listen") {
      o.listen = std::string(*value);
    } else if (name == "--history") {
      o.history = std::string(*value);
      o.history_given = true;
    } else if (name == "--control") {
      // An empty path is refused. "off" passes as an ordinary value; Options treats it as "no
      // control socket".
      if (value->empty()) {
        error = std::string(platform::kSystemTexts.control_needs_path);
        return std::nullopt;
      }
      o.control = std::string(*value);
    } else if (name == "--teacher-key") {
      if (value->empty()) {
        error = "после --teacher-key нужен путь к файлу ключа";
        return std::nullopt;
      }
      o.teacher_key = std::string(*value);
    } else if (name == "--tls-cert" || name == "--tls-key") {
      if (value->empty()) {
        error = "после " + std::string(name) + " нужен путь к файлу PEM";
        return std::nullopt;
      }
      (name == "--tls-cert" ? o.tls_cert : o.tls_key) = std::string(*value);
    } else if (name == "--teacher") {
      if (*value != "on" && *value != "off") {
        error = "после --teacher нужно on или off, а не «" + std::string(*value) + "»";
        return std::nullopt;
      }
      o.teacher = *value == "on";
    } else if (name == "--web-host") {
      // The name is lowercased before it is checked and stored, so the stored host list is all
      // lower case.
      std::string host(*value);
      for (char& ch : host) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // This refuses a port, a path, IPv6 brackets and blanks. For example, "School-PC:3080"
      // becomes "school-pc:3080", contains ':' and is refused.
      if (host.empty() || host.find_first_of(" :/[]") != std::string::npos) {
        error = "после --web-host нужно имя компьютера без порта, а не «" + std::string(*value) + "»";
        return std::nullopt;
      }
      o.web_hosts.push_back(std::move(host));
    } else if (name == "--web") {
      // `web_given` is set for "off" too. Only the exact lowercase "off" turns the page off. Any
      // other value, including "OFF", must be a port number or it fails.
      o.web_given = true;
      o.web = *value != "off";
      if (!o.web) continue;
      unsigned port = 0;
      const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), port);
      if (ec != std::errc{} || end != value->data() + value->size() || port > 65535) {
        error = "после --web нужен порт от 0 до 65535 или off, а не «" + std::string(*value) + "»";
        return std::nullopt;
      }
      o.web_port = static_cast<std::uint16_t>(port);
    } else if (name == "--announce") {
      if (*value != "on" && *value != "off") {
        error = "после --announce нужно on или off, а не «" + std::string(*value) + "»";
        return std::nullopt;
      }
      o.announce = *value == "on";
    } else if (name == "--room-name") {
      // RoomNameProblem gives an empty string when the name is acceptable. Otherwise its text
      // follows the option name in the error.
      if (const std::string problem = RoomNameProblem(*value); !problem.empty()) {
        error = "--room-name: " + problem;
        return std::nullopt;
      }
      o.room_name = std::string(*value);
    } else if (numeric) {
      std::uint32_t n = 0;
      const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
      // The bound of 1000000000 fits in uint32, so overflow is caught by `ec`, not by the bound
      // check.
      if (ec != std::errc{} || end != value->data() + value->size() || n > 1000000000u) {
        error = "после " + std::string(name) + " нужно целое число от 0 до 1000000000, а не «" +
                std::string(*value) + "»";
        return std::nullopt;
      }
      (name == "--flood-lines"   ? o.flood_lines
       : name == "--flood-bytes" ? o.flood_bytes
       : name == "--per-address" ? o.per_address
       : name == "--history-max" ? o.history_max
                                 : o.name_deadline) = n;
    } else {
      // Every other known name is handled above, so only --port reaches this branch. It uses the
      // same 0..65535 check as --web, but without the "off" case.
      unsigned port = 0;
      const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), port);
      if (ec != std::errc{} || end != value->data() + value->size() || port > 65535) {
        error = "порт должен быть числом от 0 до 65535, а не «" + std::string(*value) + "»";
        return std::nullopt;
      }
      o.port = static_cast<std::uint16_t>(port);
    }
  }
  // The defaults are not empty, so this fires only for an explicit empty value such as
  // "--history=". It also applies when --help was given.
  if (o.listen.empty() || o.history.empty()) {
    error = "адрес и файл истории не могут быть пустыми";
    return std::nullopt;
  }
  // Exactly one of the two files given is refused. For example, "--tls-cert a.pem" alone fails
  // here; neither given leaves the web port in plain HTTP.
  if (o.tls_cert.empty() != o.tls_key.empty()) {
    error = "--tls-cert и --tls-key задаются вместе: сертификат и его закрытый ключ";
    return std::nullopt;
  }
#ifndef VELSERVER_TLS
  // Testing only the certificate is enough here, because the check above has already required both
  // or neither.
  if (!o.tls_cert.empty()) {
    error = std::string(kTlsUnsupported);
    return std::nullopt;
  }
#endif
  return o;
}

namespace {

// The directory is everything up to and including the last character that appears in
// platform::kPathSeparators. For example, "logs/VelServer.tlk" gives "logs/" + name, if '/' is
// among the separators. A history path with no separator gives just the name, which is relative to
// the current directory.
std::string BesideHistory(const std::string& history, const std::string& name) {
  const std::size_t slash = history.find_last_of(platform::kPathSeparators);
  if (slash == std::string::npos) return name;
  return history.substr(0, slash + 1) + name;
}

}  // namespace

// The file next to the history is only a candidate. It goes, with the room's port, to
// platform::DefaultControlPath, whose result is what is returned.
std::string DefaultControlPath(const std::string& history, std::uint16_t port) {
  return platform::DefaultControlPath(BesideHistory(history, "velserver.sock"), port);
}

// Always the directory of the history file, with no platform step involved.
std::string DefaultTeacherKeyPath(const std::string& history) {
  return BesideHistory(history, "teacher.key");
}

// The option names and defaults written here (3018, 3080, 67108864, 10, 65536, 64, 60, 268435456)
// repeat the parser and the initial values in Options, so changing one means changing the other.
// The platform pieces are spliced in between fixed lines and supply their own line breaks and
// indentation.
std::string UsageText() {
  return
      "velserver — сервер разговора для Vel VY Chatwick (работа через сервер).\n"
      "\n"
      "Использование: velserver [--listen АДРЕС] [--port ПОРТ] [--history ФАЙЛ]\n"
      "                 [--history-max БАЙТ]\n"
      "                 [--flood-lines N] [--flood-bytes N] [--per-address N]\n"
      "                 [--name-deadline СЕКУНДЫ] [--control ПУТЬ|off]\n"
      "                 [--web ПОРТ|off] [--web-host ИМЯ] [--memory-limit БАЙТ]\n"
      "                 [--announce on|off] [--room-name ИМЯ]\n"
      "                 [--teacher-key ФАЙЛ] [--teacher on|off]\n"
      "                 [--tls-cert ФАЙЛ --tls-key ФАЙЛ]\n"
      "       velserver ctl [--control ПУТЬ | --room ПОРТ] КОМАНДА [АРГУМЕНТЫ]\n"
      "\n"
      "  --listen АДРЕС   адрес, на котором принимать соединения (по умолчанию 0.0.0.0 — все\n"
      "                   адреса компьютера; 127.0.0.1 — только с этого компьютера)\n"
      "  --port ПОРТ      TCP-порт (по умолчанию 3018, как в настройках клиента; 0 — любой\n"
      "                   свободный, выбранный порт пишется в журнал)\n"
      + std::string(platform::kSystemTexts.history_default) +
      "                   общие строки дописываются в него, а последний мегабайт читается при\n"
      "                   запуске, так что полный текст разговора переживает перезапуск\n"
      "  --history-max БАЙТ\n"
      "                   файл истории, достигший этого размера, переименовывается в ФАЙЛ.1\n"
      "                   (прежний ФАЙЛ.1 удаляется) и начинается новый (по умолчанию 67108864 —\n"
      "                   64 МиБ); полный текст разговора всё равно отдаёт последний мегабайт;\n"
      "                   0 — не ограничивать\n"
      "  --flood-lines N  сколько кадров в секунду может прислать одно соединение (по умолчанию\n"
      "                   10, разом до 30); кто шлёт чаще, того сервер перестаёт читать, пока\n"
      "                   он не уложится в норму: ничего не теряется, остальные не ждут;\n"
      "                   0 — без ограничения\n"
      "  --flood-bytes N  сколько байт в секунду может прислать одно соединение (по умолчанию\n"
      "                   65536, разом до вдвое большего); у браузера считаются все байты\n"
      "                   WebSocket, с заголовками кадров, ping, pong и пустыми продолжениями;\n"
      "                   0 — без ограничения\n"
      "  --per-address N  сколько соединений может быть открыто с одного адреса (по умолчанию\n"
      "                   64). Все соединения одного адреса (программы и браузеры) вместе\n"
      "                   присылают не больше вдвое против одного соединения (кадров и байт\n"
      "                   в секунду и разом) и получают полный текст разговора не чаще двух раз\n"
      "                   подряд, а дальше раза в 5 секунд; 0 — все ограничения адреса сняты\n"
      "  --name-deadline СЕКУНДЫ\n"
      "                   соединение, не назвавшее имени за это время, закрывается (по\n"
      "                   умолчанию 60), если с его адреса таких больше 4, сервер заполнен на\n"
      "                   90 % или оно не дослало кадр, — со строкой сервера о причине; иначе\n"
      "                   оно читает разговор дальше; 0 — не закрывать\n"
      + std::string(platform::kSystemTexts.control_option) +
      "  --web ПОРТ       порт веб-страницы: откройте http://сервер:3080 в браузере, и браузер\n"
      "                   станет участником разговора наравне с программой (по умолчанию 3080 на\n"
      "                   том же адресе; если он занят, сервер работает без страницы; 0 — любой\n"
      "                   свободный, выбранный порт пишется в журнал); off — без страницы.\n"
      "                   Страница отвечает только на запросы с именем или адресом этого\n"
      "                   компьютера (или localhost) в Host, иначе 421; заголовок запроса —\n"
      "                   не дольше 5 секунд; когда все 64 места заняты, новый запрос с адреса,\n"
      "                   где их меньше, закрывает старейший с адреса, где их больше всего\n"
      "  --web-host ИМЯ   ещё одно имя этого компьютера, на которое отвечает страница (например,\n"
      "                   имя, которое ему дал школьный DNS); можно указать несколько раз\n"
      "  --memory-limit БАЙТ\n"
      "                   сколько памяти сервер может занять под очереди всех соединений вместе\n"
      "                   (неотправленное, полные тексты, присланное и ещё не разобранное),\n"
      "                   по умолчанию 268435456 — 256 МиБ; сверх этого отключаются те, у кого\n"
      "                   больше всех неотправленного, со строкой сервера о причине, а читающие\n"
      "                   исправно — последними; 0 — не ограничивать\n"
      "  --announce on|off\n"
      "                   объявлять ли комнату в сети (по умолчанию on): через службу Avahi\n"
      "                   (avahi-daemon) клиенты находят комнату сами, без имени сервера, а\n"
      "                   браузеры видят страницу; нужен открытый UDP-порт 5353 (mDNS). Комната\n"
      "                   на 127.0.0.1 не объявляется; без службы Avahi комнату, как и прежде,\n"
      "                   находят по имени или адресу\n"
      "  --room-name ИМЯ  имя комнаты в сети (по умолчанию «Комната на ИМЯ-КОМПЬЮТЕРА», с портом,\n"
      "                   если он не 3018); не длиннее 63 байт, без управляющих знаков\n"
      "  --teacher-key ФАЙЛ\n"
      "                   ключ консоли учителя (по умолчанию teacher.key рядом с файлом истории;\n"
      "                   создаётся при первом запуске, читать его может только пользователь\n"
      "                   сервера; ссылка и испорченный файл не принимаются)\n"
      "  --teacher on|off консоль учителя на странице http://сервер:3080/teacher (по умолчанию\n"
      "                   on; off — без консоли и без ключа)\n"
      "  --tls-cert ФАЙЛ --tls-key ФАЙЛ\n"
      "                   веб-порт только по TLS: страница, консоль учителя и их WebSocket —\n"
      "                   по https:// и wss://, чтобы ключ учителя и вход в консоль не шли по\n"
      "                   сети класса открытым текстом; ФАЙЛЫ — сертификат (цепочка, PEM) и его\n"
      "                   закрытый ключ (PEM); задаются вместе\n"
      "  --help           эта справка\n"
      "\n"
      "Сервер пересылает общие строки всем участникам, личные — адресату, рассылает список\n"
      "участников и отдаёт полный текст разговора. Строки «Компьютеру» печатаются здесь.\n"
      "Строка принимается, только если начинается с имени, которое участник объявил сам;\n"
      "строки до объявления имени, под чужим именем и похожие на кадры сервера (список,\n"
      "полный текст, личная строка) отбрасываются, а соединение остаётся. Такие случаи\n"
      "пишутся в журнал — от одного соединения не чаще раза в 5 секунд, с числом пропущенных.\n"
      "Переводы строк внутри строки пересылаются и пишутся в историю пробелами. Участник,\n"
      "которому ждут отправки больше 1,5 МБ дольше 15 секунд (или больше 16 МБ вообще, или\n"
      "1,5 МБ личных строк), отключается как не успевающий читать; кто успевает за комнатой,\n"
      "догоняет всплеск и не отключается.\n"
      "Имя занято, пока его держит живое соединение (не различаются регистр букв, пробелы по\n"
      "краям и число пробелов подряд, а латинские буквы, похожие на русские, — те же русские:\n"
      "«Пeтя» с латинской e — это «Петя»): с того же адреса новое соединение забирает имя у\n"
      "старого, с другого получает отказ. Имя с невидимым или управляющим знаком (неразрывный\n"
      "пробел, мягкий перенос) не принимается, участник получает строку сервера с причиной.\n"
      "Когда соединений больше нет места, новое соединение с адреса, где их меньше, закрывает\n"
      "одно с адреса, где их больше всего (сначала без имени); иначе закрывается самое старое\n"
      "соединение без имени; когда сервер заполнен на 90 %, каждое новое соединение закрывает\n"
      "самое старое из читающих без имени дольше срока (со строкой сервера о причине).\n"
      "Имя «Сервер» занято всегда: так подписаны слова оператора.\n"
      + std::string(platform::kSystemTexts.log_goes_to) +
      "строка журнала не длиннее 400 байт (управляющие знаки показаны как \\r, \\n, \\xHH, лишнее\n"
      "обрезано с «…»), а строк об одном адресе не больше 10 КБ в секунду (20 КБ разом) —\n"
      "сверх этого пишется «и ещё N таких строк с адреса A».\n"
      + std::string(platform::kSystemTexts.stopping) +
      "\n"
      + std::string(platform::kSystemTexts.operators) +
      "  who                       кто подключён: номер, имя, адрес, с какого времени, сколько\n"
      "                            строк написал, можно ли ему писать\n"
      "  kick УЧАСТНИК [ПРИЧИНА]   отключить (клиент сам подключится снова через 30 с)\n"
      "  ban АДРЕС|УЧАСТНИК [МИНУТ]  отключить и не пускать с этого адреса (без минут — до\n"
      "                            остановки сервера); unban АДРЕС снимает запрет, bans — список\n"
      "  mute УЧАСТНИК МИНУТ       запретить писать (читать можно) всем соединениям с его адреса,\n"
      "                            под любым именем; unmute УЧАСТНИК — разрешить\n"
      "  say ТЕКСТ                 сказать всем строкой «Сервер: ТЕКСТ» (она идёт и в историю)\n"
      "  history [СТРОК]           последние строки разговора (по умолчанию 20)\n"
      "  tell УЧАСТНИК ТЕКСТ       сказать лично: участник получит личную строку «:Сервер: ТЕКСТ»\n"
      "  inbox [СТРОК]             последние строки, присланные «Компьютеру» (по умолчанию 20,\n"
      "                            сервер хранит 1000)\n"
      "  teacher-link [--no-qr]    адреса консоли учителя с ключом (…/teacher#КЛЮЧ) и QR-код\n"
      "                            первого для камеры планшета\n"
      "  teacher-key --new         новый ключ учителя; все открытые консоли закрываются\n"
      + std::string(platform::kSystemTexts.ctl_channel) +
      "Пример:\n"
      "  $ velserver ctl who\n"
      "  #1  «Петя»  192.168.0.12:50211  с 9:02:17  строк: 14  может писать\n"
      "  #2  «Маша»  192.168.0.15:50488  с 9:03:40  строк: 3  может писать\n"
      "  $ velserver ctl mute Петя 10\n"
      "  #1 192.168.0.12:50211 «Петя»: писать запрещено на 10 мин. (всем соединениям с адреса\n"
      "  192.168.0.12)\n"
      "  $ velserver ctl say Через пять минут контрольная\n"
      "  сказано всем: Сервер: Через пять минут контрольная\n"
      "\n"
      "Консоль учителя — та же комната в браузере (планшет, телефон, компьютер класса): кто\n"
      "подключён, разговор, сообщения «Компьютеру», запреты, и те же команды кнопками. Вход по\n"
      "ключу: откройте адрес из velserver ctl teacher-link (или наведите камеру на QR-код) либо\n"
      "введите ключ на странице. Сессия живёт 12 часов, до нового ключа или перезапуска сервера;\n"
      "5 неверных ключей с одного адреса за минуту — и до конца этой минуты вход с него закрыт.\n";
}

}  // namespace vel::relay
