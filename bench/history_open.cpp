// The history window against a large history file: a generated file of 100 MB (about 1.3 million
// lines of chat in Windows-1251), opened in "История разговоров" and searched, on the offscreen
// platform. Prints a Markdown table: the time to open the window with the newest lines on screen
// (the file's pages in the page cache, and evicted from it first), each step of a search typed
// letter by letter, a search that finds nothing (the whole file read), and what the open window
// costs in memory (anonymous memory against the file's pages mapped).
//
// Usage: history_open [--megabytes N] [--runs N]

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "history_window.h"
#include "text/ansi.h"

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

// Chat lines as the program writes them, with a word seldom met ("облепиха") near the start.
void Generate(const std::string& path, long long bytes) {
  const char* names[] = {"Петя", "Маша", "Учитель", "Вася", "Оля", "Серёжа"};
  const char* words[] = {"привет", "как", "дела", "урок", "задача", "ответ", "сегодня", "ЗАВТРА",
                         "контрольная", "номер", "пять", "Ёлка", "хорошо", "понятно", "спасибо", "ok"};
  std::mt19937 random(18);
  std::ofstream out(path, std::ios::binary);
  std::string line;
  long long written = 0;
  for (long long n = 0; written < bytes; ++n) {
    line = std::to_string(8 + n / 3600 % 10) + ":" + std::to_string(10 + n / 60 % 50) + ":" +
           std::to_string(10 + n % 50) + " 06.12.2026 class-" + std::to_string(random() % 30) + ":" +
           names[random() % 6] + ": ";
    const int count = 3 + static_cast<int>(random() % 8);
    for (int k = 0; k < count; ++k) line += std::string(words[random() % 16]) + " ";
    if (n == 1000) line += "облепиха ";
    line += "\r\n";
    const std::string ansi = vel::Utf8ToAnsi(line);
    out << ansi;
    written += static_cast<long long>(ansi.size());
  }
}

void Evict(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  long long megabytes = 100;
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--megabytes") == 0) megabytes = std::stoll(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::stoi(argv[i + 1]);
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("history_open." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "UDPHistory.tlk").string();
  Generate(file, megabytes << 20);
  const auto size = std::filesystem::file_size(file);

  std::vector<double> open_warm, open_cold, typed_max, nothing, next_far;
  long anon_kb = 0, file_kb = 0;
  std::size_t lines = 0;
  for (int run = 0; run < runs; ++run) {
    for (bool cold : {false, true}) {
      if (cold) Evict(file);
      const long anon_before = StatusKb("RssAnon:");
      const long file_before = StatusKb("RssFile:");
      QElapsedTimer t;
      t.start();
      auto window = std::make_unique<vel::HistoryWindow>(dir.string());
      window->Open();
      window->view(0)->viewport()->repaint();  // the newest lines drawn
      QApplication::processEvents();
      (cold ? open_cold : open_warm).push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
      lines = window->model(0)->lines().Count();
      if (cold) continue;
      if (run == 0) {  // later runs reuse the memory the first window gave back
        anon_kb = StatusKb("RssAnon:") - anon_before;
        file_kb = StatusKb("RssFile:") - file_before;
      }

      // typed letter by letter: each step searches from where the last one stood
      const QString word = QStringLiteral("облепиха");
      double worst = 0;
      window->search()->clear();
      for (int k = 1; k <= word.size(); ++k) {
        window->search()->setText(word.left(k));
        t.restart();
        window->Find(vel::HistoryWindow::Direction::kAsTyped);
        window->view(0)->viewport()->repaint();
        worst = std::max(worst, static_cast<double>(t.nsecsElapsed()) / 1e6);
      }
      typed_max.push_back(worst);
      if (window->CurrentLine() != 1000) std::fprintf(stderr, "search stood on line %d\n", window->CurrentLine());
      t.restart();
      window->Find(vel::HistoryWindow::Direction::kNext);  // the only match: round the whole file
      next_far.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
      window->search()->setText(QStringLiteral("нетакогослова"));
      t.restart();
      window->Find(vel::HistoryWindow::Direction::kAsTyped);
      nothing.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
  }
  std::filesystem::remove_all(dir);

  std::printf("History file: %.1f MB, %zu lines; %d runs, median (max) in ms\n\n",
              static_cast<double>(size) / (1 << 20), lines, runs);
  std::printf("| step | median ms | max ms |\n|---|---:|---:|\n");
  auto row = [](const char* what, const std::vector<double>& v) {
    std::printf("| %s | %.0f | %.0f |\n", what, Median(v), *std::max_element(v.begin(), v.end()));
  };
  row("open, newest lines on screen (file in the page cache)", open_warm);
  row("open, newest lines on screen (file evicted from the page cache first)", open_cold);
  row("search as typed, \"облепиха\" letter by letter (line 1001): slowest letter", typed_max);
  row("\"Следующее\" round the whole file to the same line", next_far);
  row("search for a word that is not there (the whole file read)", nothing);
  std::printf("\nMemory of the first open window: %ld KiB more anonymous memory (the line index of %zu KiB and "
              "the widgets), %ld KiB of the file's pages mapped (shared with the page cache)\n",
              anon_kb, lines * sizeof(std::uint64_t) / 1024, file_kb);
  return 0;
}
