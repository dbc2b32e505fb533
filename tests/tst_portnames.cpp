// What a port name stands for, read without opening anything: the device
// behind the names an operator types (which decides whose endpoint a tool
// reaches), and the device servers given as tcp:// names.
#include "link/portnames.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

class PortNamesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void oneDeviceOnePath_data();
    void oneDeviceOnePath();
    void multiplexerUnderAnyName_data();
    void multiplexerUnderAnyName();
    void deviceServerNames_data();
    void deviceServerNames();

private:
    QString inLinks(QString name) const { return name.replace(QLatin1String("%links"), links.path()); }

    QTemporaryDir links; // links to devices, as /dev/serial/by-id holds them
};

void PortNamesTest::initTestCase()
{
    QVERIFY(links.isValid());
#if defined(Q_OS_UNIX)
    for (const auto &[link, target] : {std::pair{"usb-adapter-if00", "/dev/null"},
                                       {"chain", "usb-adapter-if00"},
                                       {"dangling", "/dev/tunaris-no-such-port"},
                                       {"multiplexer", "/dev/ptmx"}})
        QVERIFY(QFile::link(QLatin1String(target), links.filePath(QLatin1String(link))));
#endif
}

// clang-format off
void PortNamesTest::oneDeviceOnePath_data()
{
    QTest::addColumn<QString>("name"); // "%links": a folder of links to devices
    QTest::addColumn<QString>("path");

#if defined(Q_OS_UNIX)
    QTest::newRow("device name") << "null" << "/dev/null";
    QTest::newRow("device path") << "/dev/null" << "/dev/null";
    QTest::newRow("path through dots") << "/dev/./pts/../null" << "/dev/null";
    QTest::newRow("link") << "%links/usb-adapter-if00" << "/dev/null";
    QTest::newRow("link to a link") << "%links/chain" << "/dev/null";
    // Waited for by the name it was given.
    QTest::newRow("absent device name") << "ttyUSB9" << "/dev/ttyUSB9";
    QTest::newRow("dangling link") << "%links/dangling" << "%links/dangling";
#else
    QTest::newRow("name") << "COM5" << "COM5";
    QTest::newRow("lower case") << "com12" << "COM12";
    QTest::newRow("device namespace") << "\\\\.\\COM12" << "COM12";
    QTest::newRow("blanks around") << " COM5 " << "COM5";
#endif
}
// clang-format on

void PortNamesTest::oneDeviceOnePath()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    QCOMPARE(canonicalPortPath(inLinks(name)), inLinks(path));
}

void PortNamesTest::multiplexerUnderAnyName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("multiplexer");

#if defined(Q_OS_UNIX)
    QTest::newRow("its path") << "/dev/ptmx" << true;
    QTest::newRow("its name") << "ptmx" << true;
    QTest::newRow("the devpts node") << "/dev/pts/ptmx" << true;
    QTest::newRow("a link to it") << "%links/multiplexer" << true;
    QTest::newRow("another device") << "/dev/null" << false;
    QTest::newRow("absent") << "/dev/tunaris-no-such-port" << false;
#else
    QTest::newRow("a port") << "COM1" << false;
#endif
}

void PortNamesTest::multiplexerUnderAnyName()
{
    QFETCH(QString, name);
    QFETCH(bool, multiplexer);
    QCOMPARE(isPseudoTerminalMultiplexer(inLinks(name)), multiplexer);
}

// clang-format off
void PortNamesTest::deviceServerNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address"); // host and number; empty: not usable

    QTest::newRow("IPv4") << "tcp://10.0.0.5:4001" << "10.0.0.5 4001";
    QTest::newRow("IPv6 in brackets") << "tcp://[fd00::5]:4001" << "fd00::5 4001";
    QTest::newRow("IPv6 with its zone") << "tcp://[fe80::1%25eth0]:4001" << "fe80::1%eth0 4001";
    QTest::newRow("host name") << "tcp://Player.local:4001" << "player.local 4001";
    QTest::newRow("a slash after it") << "tcp://10.0.0.5:4001/" << "10.0.0.5 4001";
    QTest::newRow("no number") << "tcp://10.0.0.5" << "";
    QTest::newRow("number 0") << "tcp://10.0.0.5:0" << "";
    QTest::newRow("number too high") << "tcp://10.0.0.5:65536" << "";
    QTest::newRow("number with letters") << "tcp://10.0.0.5:40x1" << "";
    QTest::newRow("no host") << "tcp://:4001" << "";
    QTest::newRow("IPv6 without brackets") << "tcp://fd00::5:4001" << "";
    QTest::newRow("IPv6 without a number") << "tcp://[fd00::5]" << "";
    // Parts a device server has no use for are refused, not dropped.
    QTest::newRow("user and password") << "tcp://admin:secret@10.0.0.5:4001" << "";
    QTest::newRow("path") << "tcp://10.0.0.5:4001/dev/ttyS0" << "";
    QTest::newRow("query") << "tcp://10.0.0.5:4001?baud=9600" << "";
    QTest::newRow("line break") << "tcp://10.0.0.5:4001\nplay" << "";
    QTest::newRow("blank in the host") << "tcp://10.0.0 .5:4001" << "";
    QTest::newRow("another scheme") << "udp://10.0.0.5:4001" << "";
}
// clang-format on

void PortNamesTest::deviceServerNames()
{
    QFETCH(QString, name);
    QFETCH(QString, address);
    const std::optional<DeviceServerAddress> parsed = parseDeviceServerName(name);
    QCOMPARE(parsed ? QStringLiteral("%1 %2").arg(parsed->host).arg(parsed->port) : QString(), address);
}

QTEST_APPLESS_MAIN(PortNamesTest)
#include "tst_portnames.moc"
