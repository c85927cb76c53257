// The reference for start-up: a bare Qt Widgets window, started the same way as the program.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(580, 460);
    window.show();
    return QApplication::exec();
}
