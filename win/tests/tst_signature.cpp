// The CNG half of the platform's signature check on the cases the Linux build's vx_sigvectors
// made with OpenSSL: the lines the Linux test checks, each with the same outcome.
#include "check.h"

#include "signature.h"

#include <fstream>
#include <string>
#include <vector>

namespace {

// Reads a vectors file of tab-separated lines, turns the key, message and signature hex fields
// into bytes, and checks that Platform::verifyP256 accepts a case just when its second field is
// "1", naming each check by the first field. Lines without five fields are skipped, and the run
// also fails unless more than twenty cases were read.
std::vector<unsigned char> fromHex(const std::string &text)
{
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Splits on each tab and drops carriage returns, so that Windows line ends leave the last field
// clean; "a\tb\r" gives {"a", "b"}, and an empty line gives one empty field, which the five-field
// test then skips.
std::vector<std::string> fields(const std::string &line)
{
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == '\t')
            out.emplace_back();
        else if (c != '\r')
            out.back() += c;
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::printf("usage: tst_signature <vectors file>\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = fields(line);
        if (f.size() != 5)
            continue;
        ++cases;
        const std::vector<unsigned char> key = fromHex(f[2]);
        const std::vector<unsigned char> message = fromHex(f[3]);
        const std::vector<unsigned char> signature = fromHex(f[4]);
        const bool valid = Platform::verifyP256(key.data(), key.size(), message.data(), message.size(),
                                                signature.data(), signature.size());
        check(valid == (f[1] == "1"), f[0].c_str());
    }
    check(cases > 20, "the vectors file holds the cases");
    return checkSummary();
}
