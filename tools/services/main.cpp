// vx-services: a loopback stand-in for the channel and survey services, for the demo.
// Prints each request it receives; answers the reason list with a few reasons.
#include "fakehttp.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // mid(1) drops the program's own name.
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        std::printf("usage: vx-services\n\nServes the channel report and the uninstall survey on a free loopback port,\n"
                    "prints its base URL first and then each request it receives, until it is ended.\n");
        return 0;
    }
    // Any argument at all, apart from a help request anywhere in the list, is refused with exit
    // code 1.
    if (!arguments.isEmpty()) {
        std::fprintf(stderr, "vx-services: unknown option \"%s\" (see vx-services --help)\n", qPrintable(arguments.first()));
        return 1;
    }
    TestSupport::FakeHttp service;
    // Only this path gets a real reply; every other request gets FakeHttp's default 200 with "{}".
    service.reply("/cms/uninstallReason/getPresentByType", 200,
                  R"({"rows":[{"id":11,"order":1,"reason":"渲染速度慢"},{"id":12,"order":2,"reason":"价格太高"},)"
                  R"({"id":13,"order":3,"reason":"不常使用"},{"id":14,"order":4,"reason":"换用其他软件"}]})");
    // received is emitted after the request has been appended, so last() is the one just answered.
    QObject::connect(&service, &TestSupport::FakeHttp::received, [&service] {
        const TestSupport::HttpRequest &r = service.requests.last();
        std::printf("service received: %s %s %s\n", r.method.constData(), r.target.constData(), r.body.constData());
        std::fflush(stdout);
    });
    // The base URL is the first line printed and flushed at once, so whatever reads the output can
    // learn the port before any request is logged.
    std::printf("%s\n", qPrintable(service.base()));
    std::fflush(stdout);
    return app.exec();
}
