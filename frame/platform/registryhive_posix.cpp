/*
 * Converts between a flat map of slash-separated keys and the INI-style text of a hive. serialize
 * groups the keys by their first path part into bracketed sections, escapes each key with
 * appendKey, and turns each value into text through plainText, appendValue and appendText. parse
 * reads the text one logical line at a time with nextLine and tracks the current section. It
 * decodes keys with keyOf and values with valueOf, which splits lists, undoes escapes and passes
 * each item to valueOfText to rebuild the typed value. Values with no plain text form travel as
 * QDataStream bytes inside "@Variant(...)" or "@DateTime(...)".
 */
#include "registryhive_posix.h"

#include <QDataStream>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>

#include <map>
#include <new>

namespace Platform::Hive {

namespace {

const char upperHex[] = "0123456789ABCDEF";

bool isHexDigit(uint c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only meaningful for a character isHexDigit accepted: OR-ing 0x20 folds 'A'-'F' onto 'a'-'f', so
// 'C' (0x43) becomes 'c' (0x63) and yields 12.
uint hexValue(uint c)
{
    if (c <= '9')
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// ---- Writing

// Letters, digits and "_-." stay, "/" becomes "\", anything else %XX or %UXXXX.
void appendKey(QByteArray &out, const QString &key)
{
    // Each UTF-16 unit is handled on its own, so "a b/c" becomes "a%20b\c", 0xE9 becomes "%E9",
    // U+20AC becomes "%U20AC", and a surrogate pair becomes two %U escapes.
    for (const QChar qc : key) {
        const uint c = qc.unicode();
        if (c == '/') {
            out += '\\';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
                   || c == '-' || c == '.') {
            out += char(c);
        } else if (c <= 0xff) {
            out += '%';
            // High nibble first: ';' (0x3B) gives "%3B".
            out += upperHex[c >> 4];
            out += upperHex[c & 0xf];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += upperHex[(c >> shift) & 0xf];
        }
    }
}

// The range of the code point picks 1 to 4 bytes; 0xE9 takes the two-byte branch: 0xC0|(0xE9>>6) =
// 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
void appendUtf8(QByteArray &out, uint code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xc0 | (code >> 6));
        out += char(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        out += char(0xe0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3f));
        out += char(0x80 | (code & 0x3f));
    } else {
        out += char(0xf0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3f));
        out += char(0x80 | ((code >> 6) & 0x3f));
        out += char(0x80 | (code & 0x3f));
    }
}

// Each stream byte becomes one Latin-1 character, so the bytes survive inside a QString;
// fromDataStream turns them back with toLatin1 under the same version.
QString dataStreamText(const QVariant &value, QDataStream::Version version)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(version);
    stream << value;
    return QString::fromLatin1(bytes.constData(), bytes.size());
}

// One value as text, before escaping: strings and numbers as they read, everything else marked
// with "@" and its kind.
QString plainText(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray:
        {
        const QByteArray bytes = value.toByteArray();
        return QStringLiteral("@ByteArray(") + QString::fromLatin1(bytes.constData(), bytes.size()) + QLatin1Char(')');
    }
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Double:
    // A string holding a NUL is wrapped in "@String(...)"; a leading "@" is doubled, so "@x" is
    // written "@@x" and valueOfText strips one again.
    case QMetaType::QKeySequence: {
        QString text = value.toString();
        if (text.contains(QChar(0)))
            return QStringLiteral("@String(") + text + QLatin1Char(')');
        if (text.startsWith(QLatin1Char('@')))
            text.prepend(QLatin1Char('@'));
        return text;
    }
    case QMetaType::QRect: {
        const QRect r = value.toRect();
        // Width and height, not right and bottom: QRect(10, 20, 300, 200) gives "@Rect(10 20 300
        // 200)", which valueOfText reads back with the same constructor.
        return QStringLiteral("@Rect(%1 %2 %3 %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    case QMetaType::QSize: {
        const QSize s = value.toSize();
        return QStringLiteral("@Size(%1 %2)").arg(s.width()).arg(s.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = value.toPoint();
        return QStringLiteral("@Point(%1 %2)").arg(p.x()).arg(p.y());
    }
    // Date-times use stream version Qt_5_6 and every other unlisted type Qt_4_0; valueOfText reads
    // each marker back with the same version.
    case QMetaType::QDateTime:
        return QStringLiteral("@DateTime(") + dataStreamText(value, QDataStream::Qt_5_6)
               + QLatin1Char(')');
    default:
        return QStringLiteral("@Variant(") + dataStreamText(value, QDataStream::Qt_4_0)
               + QLatin1Char(')');
    }
}

// Escapes one text into out; quoted when it holds a separator or starts or ends with a blank.
void appendText(QByteArray &out, const QString &text)
{
    // Remembered so that quoting can wrap just this text and the blank check looks only at its
    // escaped form.
    const int start = out.size();
    // Byte strings keep their bytes as \x escapes; other text goes out as UTF-8.
    const bool utf8 = !text.startsWith(QLatin1String("@ByteArray(")) && !text.startsWith(QLatin1String("@Variant("));
    bool quote = false;
    // After a numeric escape a hex digit would be read as part of it, so it is escaped too.
    bool afterNumber = false;
    for (int i = 0; i < text.size(); ++i) {
        const uint c = text.at(i).unicode();
        // Quoting is decided on the raw characters; the character is still escaped or copied
        // below.
        if (c == ';' || c == ',' || c == '=')
            quote = true;
        // A NUL followed by "1" gives "\0\x31": written as "\01", valueOf would read the octal
        // digits together as one code.
        if (afterNumber && isHexDigit(c)) {
            out += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        afterNumber = false;
        switch (c) {
        case 0:
            out += "\\0";
            afterNumber = true;
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += char(c);
            break;
        default:
            // Control characters always, and in byte texts anything from 0x7F up, go out as
            // lowercase hex: byte 0xE9 gives "\xe9".
            if (c < 0x20 || (c >= 0x7f && !utf8)) {
                out += "\\x" + QByteArray::number(c, 16);
                afterNumber = true;
            } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                appendUtf8(out, QChar::surrogateToUcs4(ushort(c), text.at(i + 1).unicode()));
                ++i;
            } else if (!QChar::isSurrogate(c)) {
                // A lone surrogate is no character; Qt drops it too.
                appendUtf8(out, c);
            }
        }
    }
    // Quotes keep a blank that valueOf would otherwise strip: the text " x" is written with a
    // quote on each side.
    if (quote || (out.size() > start && (out.at(start) == ' ' || out.at(out.size() - 1) == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

void appendValue(QByteArray &out, const QVariant &value)
{
    const int type = value.userType();
    // A list of one reads back as its one item, so only other lists are written as lists.
    if (type == QMetaType::QStringList || (type == QMetaType::QVariantList && value.toList().size() != 1)) {
        const QVariantList items = value.toList();
        // An empty list is written as "@Invalid()", which reads back as an invalid value.
        if (items.isEmpty())
            out += "@Invalid()";
        for (int i = 0; i < items.size(); ++i) {
            if (i > 0)
                out += ", ";
            // Each item is escaped and quoted on its own, so a comma inside an item is quoted and
            // does not split it on reading.
            appendText(out, plainText(items.at(i)));
        }
        return;
    }
    appendText(out, plainText(value));
}

// ---- Reading

// One logical line: blank and comment lines passed over; it ends at a line break that is neither
// quoted nor escaped, or before a comment. equals: the first unquoted "=", or -1.
bool nextLine(const QByteArray &data, int &pos, int &start, int &length, int &equals)
{
    const int size = data.size();
    // Skips blanks and line breaks; a ';' met here makes the rest of that physical line a comment,
    // and the loop repeats.
    for (;;) {
        while (pos < size && (data.at(pos) == ' ' || data.at(pos) == '\t' || data.at(pos) == '\n' || data.at(pos) == '\r'))
            ++pos;
        if (pos >= size || data.at(pos) != ';')
            break;
        while (pos < size && data.at(pos) != '\n' && data.at(pos) != '\r')
            ++pos;
    }
    start = pos;
    equals = -1;
    bool quoted = false;
    int i = pos;
    while (i < size) {
        const char c = data.at(i);
        // The escaped byte is taken unseen, so an escaped quote does not toggle quoting and an
        // escaped line break continues the line; a CR LF or LF CR pair after the backslash is
        // consumed whole.
        if (c == '\\') {
            ++i;
            if (i < size) {
                const char escaped = data.at(i++);
                if (i < size && ((escaped == '\n' && data.at(i) == '\r') || (escaped == '\r' && data.at(i) == '\n')))
                    ++i;
            }
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted) {
            // Only the first unquoted '=' counts: "a=b=c" gives key "a" and value "b=c"; equals is
            // an index into data, not into the line.
            if (c == '=' && equals < 0)
                equals = i;
            else if (c == '\n' || c == '\r' || c == ';')
                break;
        }
        ++i;
    }
    pos = i;
    length = i - start;
    // After the skip, the first byte is neither a blank nor ';', so length is zero only when the
    // data is used up.
    return length > 0;
}

// Undoes appendKey: "\" becomes "/", and "%XX" or "%UXXXX" with enough hex digits becomes one
// character; any other '%', such as in "%G1", is kept as it stands.
QString keyOf(const QByteArray &text)
{
    QString key;
    key.reserve(text.size());
    int i = 0;
    while (i < text.size()) {
        const uchar c = uchar(text.at(i));
        if (c == '\\') {
            key += QLatin1Char('/');
            ++i;
            continue;
        }
        if (c == '%' && i + 1 < text.size()) {
            const bool wide = text.at(i + 1) == 'U';
            const int first = i + (wide ? 2 : 1);
            const int digits = wide ? 4 : 2;
            // Too few bytes left for the digits leaves the '%' as a literal character.
            bool hex = first + digits <= text.size();
            uint code = 0;
            for (int d = 0; hex && d < digits; ++d) {
                hex = isHexDigit(uchar(text.at(first + d)));
                code = code * 16 + hexValue(uchar(text.at(first + d)));
            }
            if (hex) {
                key += QChar(ushort(code));
                i = first + digits;
                continue;
            }
        }
        // Every other byte becomes one Latin-1 character.
        key += QLatin1Char(char(c));
        ++i;
    }
    return key;
}

QVariant fromDataStream(const QString &text, int skip, QDataStream::Version version)
{
    // The closing parenthesis stays at the end of bytes; the stream stops once one value is
    // complete.
    QByteArray bytes = text.midRef(skip).toLatin1();
    // Anyone may write a hive of the current user: a list claiming billions of entries in a few
    // bytes would have Qt reserve room for all of them. Each entry takes at least four bytes.
    // In the stream Qt writes for these values the type is followed by the count directly.
    if (bytes.size() >= 8) {
        const auto at = [&](int i) { return quint32(quint8(bytes.at(i))); };
        const quint32 type = at(0) << 24 | at(1) << 16 | at(2) << 8 | at(3);
        const quint32 count = at(4) << 24 | at(5) << 16 | at(6) << 8 | at(7);
        const bool container = type == QMetaType::QVariantMap || type == QMetaType::QVariantList
                               || type == QMetaType::QStringList || type == QMetaType::QVariantHash;
        // Example: a list header claiming 0x40000000 entries in 20 bytes needs 4 GiB by this
        // count, far above 20, so an invalid value is returned without reading.
        if (container && quint64(count) * 4 > quint64(bytes.size()))
            return QVariant();
    }
    QDataStream stream(&bytes, QIODevice::ReadOnly);
    stream.setVersion(version);
    QVariant value;
    // A nested container can still claim more memory than exists; the allocation failure becomes
    // an invalid value.
    try {
        stream >> value;
    } catch (const std::bad_alloc &) {
        return QVariant(); // a nested list claimed more than the machine has
    }
    return value;
}

// Drops the marker prefix and the final ')' and splits on single spaces: "@Size(3 4)" with skip 6
// gives "3" and "4"; a non-number later reads as 0 through toInt.
QStringList arguments(const QString &text, int skip)
{
    return text.mid(skip, text.size() - skip - 1).split(QLatin1Char(' '));
}

QVariant valueOfText(const QString &text)
{
    // Text without a marker is a plain string, returned as it is.
    if (!text.startsWith(QLatin1Char('@')))
        return text;
    if (text.endsWith(QLatin1Char(')'))) {
        if (text.startsWith(QLatin1String("@ByteArray(")))
            return text.midRef(11, text.size() - 12).toLatin1();
        if (text.startsWith(QLatin1String("@String(")))
            return text.mid(8, text.size() - 9);
        if (text.startsWith(QLatin1String("@Variant(")))
            return fromDataStream(text, 9, QDataStream::Qt_4_0);
        if (text.startsWith(QLatin1String("@DateTime(")))
            return fromDataStream(text, 10, QDataStream::Qt_5_6);
        if (text.startsWith(QLatin1String("@Rect("))) {
            const QStringList a = arguments(text, 6);
            // A wrong number of arguments falls through and the whole text is returned as a
            // string.
            if (a.size() == 4)
                return QRect(a.at(0).toInt(), a.at(1).toInt(), a.at(2).toInt(), a.at(3).toInt());
        } else if (text.startsWith(QLatin1String("@Size("))) {
            const QStringList a = arguments(text, 6);
            if (a.size() == 2)
                return QSize(a.at(0).toInt(), a.at(1).toInt());
        } else if (text.startsWith(QLatin1String("@Point("))) {
            const QStringList a = arguments(text, 7);
            if (a.size() == 2)
                return QPoint(a.at(0).toInt(), a.at(1).toInt());
        } else if (text == QLatin1String("@Invalid()")) {
            return QVariant();
        }
    }
    // "@@x" reads as "@x"; any other unknown "@" text stays a string unchanged.
    if (text.startsWith(QLatin1String("@@")))
        return text.mid(1);
    return text;
}

QVariant valueOfList(const QStringList &items)
{
    // With no marked item the result is a QStringList, each "@@" item losing one "@".
    QStringList strings = items;
    for (QString &item : strings) {
        if (!item.startsWith(QLatin1Char('@')))
            continue;
        if (!item.startsWith(QLatin1String("@@"))) {
            // One marked item makes every item a value of its own kind.
            QVariantList values;
            // Built from the unmodified items, so "@@" items already handled above still lose
            // exactly one "@" in valueOfText.
            for (const QString &original : items)
                values << valueOfText(original);
            return values;
        }
        item.remove(0, 1);
    }
    return strings;
}

// The text after "=": quotes, escapes, and unquoted commas that make a list.
QVariant valueOf(const QByteArray &raw)
{
    QStringList items;
    QString item;
    bool list = false;
    bool quoted = false;     // some part of the item was quoted: its trailing blanks stay
    bool inQuotes = false;
    bool chop = true;        // trailing blanks are removed unless the text ended on an escape
    int kept = 0;            // characters of item that trailing blanks are never taken from
    const int size = raw.size();
    int i = 0;
    // Recording the item length here protects blanks already in the item, such as quoted ones,
    // from chopBlanks.
    const auto skipBlanks = [&] {
        while (i < size && (raw.at(i) == ' ' || raw.at(i) == '\t'))
            ++i;
        kept = item.size();
    };
    const auto chopBlanks = [&] {
        while (item.size() > kept && (item.endsWith(QLatin1Char(' ')) || item.endsWith(QLatin1Char('\t'))))
            item.chop(1);
    };
    skipBlanks();
    while (i < size) {
        const char c = raw.at(i);
        if (c == '\\') {
            // A backslash as the last byte ends the value with chop off, so trailing blanks before
            // it stay.
            if (++i >= size) {
                chop = false;
                break;
            }
            const char e = raw.at(i++);
            switch (e) {
            case 'a': item += QLatin1Char('\a'); break;
            case 'b': item += QLatin1Char('\b'); break;
            case 'f': item += QLatin1Char('\f'); break;
            case 'n': item += QLatin1Char('\n'); break;
            case 'r': item += QLatin1Char('\r'); break;
            case 't': item += QLatin1Char('\t'); break;
            case 'v': item += QLatin1Char('\v'); break;
            case '"':
            case '?':
            case '\'':
            case '\\':
                item += QLatin1Char(e);
                break;
            case 'x':
                if (i >= size) {
                    chop = false;
                    break;
                }
                if (isHexDigit(uchar(raw.at(i)))) {
                    uint code = 0;
                    // Hex digits are read greedily: "\x41B" is one code, not 'A' then 'B'; chop is
                    // off when the escape ends the text.
                    while (i < size && isHexDigit(uchar(raw.at(i))))
                        code = code * 16 + hexValue(uchar(raw.at(i++)));
                    item += QChar(ushort(code));
                    chop = i < size;
                }
                break;
            case '\n':
            case '\r':
                // A line continued on the next one.
                if (i < size && (raw.at(i) == '\n' || raw.at(i) == '\r') && raw.at(i) != e)
                    ++i;
                break;
            default:
                if (e >= '0' && e <= '7') {
                    uint code = uint(e - '0');
                    while (i < size && raw.at(i) >= '0' && raw.at(i) <= '7')
                        code = code * 8 + uint(raw.at(i++) - '0');
                    item += QChar(ushort(code));
                    chop = i < size;
                }
                // Any other escaped character is dropped.
                break;
            }
            if (!chop)
                break;
            // An escaped blank such as "\x20" at the end is protected from chopBlanks.
            kept = item.size();
            continue;
        }
        if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            // Blanks after a closing quote are dropped: a quoted "a" followed by spaces reads as
            // "a".
            if (!inQuotes)
                skipBlanks();
            continue;
        }
        // An unquoted comma ends an item: "a , b" gives "a" and "b"; inside quotes the comma is
        // copied with the text.
        if (c == ',' && !inQuotes) {
            if (!quoted)
                chopBlanks();
            list = true;
            items << item;
            item.clear();
            quoted = false;
            ++i;
            skipBlanks();
            continue;
        }
        // Starting at i + 1 always consumes the current byte; the run up to the next backslash,
        // quote or comma is read as UTF-8.
        int j = i + 1;
        while (j < size && raw.at(j) != '\\' && raw.at(j) != '"' && raw.at(j) != ',')
            ++j;
        item += QString::fromUtf8(raw.constData() + i, j - i);
        i = j;
    }
    if (chop && !quoted)
        chopBlanks();
    // Without a comma the single item goes through valueOfText; a list goes through valueOfList.
    if (list) {
        items << item;
        return valueOfList(items);
    }
    return valueOfText(item);
}

} // namespace

QByteArray serialize(const QSettings::SettingsMap &values)
{
    // std::map orders sections and keys, so the same map always gives the same text.
    std::map<QString, std::map<QString, QVariant>> sections;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // Split at the first slash: "Software/Vendor/Key" goes to section "Software" as key
        // "Vendor/Key", written "Vendor\Key"; keys without a slash go to "[General]".
        const int slash = it.key().indexOf(QLatin1Char('/'));
        if (slash < 0)
            sections[QString()][it.key()] = it.value();
        else
            sections[it.key().left(slash)][it.key().mid(slash + 1)] = it.value();
    }
    QByteArray out;
    for (const auto &section : sections) {
        // A blank line separates sections.
        if (!out.isEmpty())
            out += '\n';
        QByteArray name;
        appendKey(name, section.first);
        // A real section named general in any case becomes "[%General]" so parse does not merge it
        // with the keys of "[General]".
        if (name.isEmpty())
            out += "[General]";
        else if (qstricmp(name.constData(), "general") == 0)
            out += "[%General]";
        else
            out += '[' + name + ']';
        out += '\n';
        for (const auto &entry : section.second) {
            appendKey(out, entry.first);
            out += '=';
            appendValue(out, entry.second);
            out += '\n';
        }
    }
    return out;
}

QSettings::SettingsMap parse(const QByteArray &input)
{
    QByteArray data = input;
    if (data.startsWith("\xef\xbb\xbf"))
        data.remove(0, 3);
    QSettings::SettingsMap values;
    QString section;
    int pos = 0;
    int start = 0;
    int length = 0;
    int equals = -1;
    while (nextLine(data, pos, start, length, equals)) {
        const QByteArray line = data.mid(start, length);
        // A header ends at ']' or at the end of the line; keys met before any header belong to no
        // section.
        if (line.startsWith('[')) {
            int close = line.indexOf(']');
            if (close < 0)
                close = line.size();
            const QByteArray name = line.mid(1, close - 1).trimmed();
            if (qstricmp(name.constData(), "general") == 0)
                section.clear();
            else if (qstricmp(name.constData(), "%general") == 0)
                section = QString::fromLatin1(name.mid(1)) + QLatin1Char('/');
            else
                section = keyOf(name) + QLatin1Char('/');
            continue;
        }
        // A line without "=" is not a value; it is passed over.
        if (equals < 0)
            continue;
        // equals - start turns equals into an offset within the line; the key text is trimmed,
        // then decoded, and an empty key is passed over.
        const QString key = keyOf(line.left(equals - start).trimmed());
        if (key.isEmpty())
            continue;
        // insert replaces an earlier value, so the last line for a key wins.
        values.insert(section + key, valueOf(line.mid(equals - start + 1)));
    }
    return values;
}

} // namespace Platform::Hive
