// The reference for start-up: a bare Qt Widgets window, started the same way as the program.
// Built a second time with one line of text, the least a real window shows: its first text
// makes Qt read the system's font configuration and load a font, which a bare window never does.
#include <QApplication>
#include <QWidget>

#ifdef ALEACAST_WINDOW_WITH_TEXT
#include <QLabel>
#include <QVBoxLayout>
#endif

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
#ifdef ALEACAST_WINDOW_WITH_TEXT
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Last Roll:")));
#endif
    window.resize(580, 460);
    window.show();
    return QApplication::exec();
}
