// A release channel's document as the server sends it. A document the parser takes must come back
// the same from the one form the maker's tool writes, and its rollout must lie in 0-100, whatever
// the bytes were.
#include "channel.h"
#include "fuzzsupport.h"

using namespace FuzzSupport;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), int(size));
    Channel::Document doc;
    QString why;
    if (!Channel::parse(text, &doc, &why))
        return 0;
    check(doc.rollout >= 0 && doc.rollout <= 100, "rollout outside 0-100", QString::number(doc.rollout));
    check(Channel::validName(doc.channel), "channel name taken that is no name", doc.channel);
    check(doc.expires.isValid(), "document taken without an expiry", QString::fromUtf8(text.left(200)));
    Channel::Document again;
    check(Channel::parse(Channel::write(doc), &again, &why), "written document refused", why);
    check(again.channel == doc.channel && again.version == doc.version && again.rollout == doc.rollout
              && again.minimum == doc.minimum && again.allowDowngrade == doc.allowDowngrade
              && again.expires == doc.expires,
          "document changed through its written form", QString::fromUtf8(Channel::write(doc)));
    return 0;
}
