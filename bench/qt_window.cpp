// qt_window: a QApplication with one QWidget shown, nothing else - the least any Qt 6 widgets
// program does before its first window; bench/run compares the client's start-up with it.
//
//   qt_window          an empty widget: no text, so the program never sets up its fonts
//   qt_window --label  the widget holds one line of text, which makes Qt load the font
//                      configuration (fontconfig) as every program that shows text must

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <cstring>

int main(int argc, char** argv) {
  const bool label = argc > 1 && std::strcmp(argv[1], "--label") == 0;
  QApplication app(argc, argv);
  QWidget window;
  window.resize(400, 300);
  window.setWindowTitle("qt_window");
  if (label) {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel("Привет", &window));
  }
  window.show();
  return app.exec();
}
