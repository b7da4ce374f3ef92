// Every format the shipped code hands to its own printf-style functions uses
// only the conversions the locale-independent formatter takes. The list is made
// from the sources at build time (list_message_formats.py), the formats compiled
// from their own tokens.
#include <gtest/gtest.h>

#include <cinttypes>
#include <string>

#include "solver/text_format.h"

namespace kelvara {
namespace {

struct MessageFormat {
    const char* file;
    int line;
    const char* format;
};

const MessageFormat kFormats[] = {
#include "message_formats.inc"
};

TEST(MessageFormats, EveryFormatOfTheShippedCodeIsInTheFormattersSet) {
    bool solver = false, gateway = false;
    for (const MessageFormat& f : kFormats) {
        EXPECT_TRUE(isSupportedFormat(f.format)) << f.file << ":" << f.line << ": " << f.format;
        solver = solver || std::string(f.file).rfind("solver/", 0) == 0;
        gateway = gateway || std::string(f.file).rfind("gateway/", 0) == 0;
    }
    // The listing found the messages of both.
    EXPECT_TRUE(solver && gateway);
}

}  // namespace
}  // namespace kelvara
