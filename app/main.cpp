#include "identity.h"
#include "mainwindow.h"

#include <QApplication>

int main(int argc, char **argv)
{
    setApplicationIdentity();
    QApplication application(argc, argv);
    MainWindow window;
    window.show();
    return application.exec();
}
