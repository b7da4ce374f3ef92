// The seeds make_seeds.py writes from tests/support/refusals.txt: each decodes
// to a call that the module refuses with the identifier of its table case, so
// the seeds stay in step with the decoder's byte format and with the table.
//   refusal_seeds_test REFUSALS_FILE CORPUS_DIR
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/call_decoder.h"
#include "tests/standin_host/standin_host.h"
#include "tests/support/refusal_table.h"

namespace {

// make_seeds.py's file name for a case: "refused-" and the name's words.
std::string seedName(const std::string& name) {
    std::string slug;
    for (char ch : name) {
        const bool word = std::isalnum(static_cast<unsigned char>(ch)) != 0;
        if (word)
            slug += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        else if (!slug.empty() && slug.back() != '-')
            slug += '-';
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return "refused-" + slug;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s REFUSALS_FILE CORPUS_DIR\n", argv[0]);
        return 2;
    }
    int checked = 0, failed = 0;
    for (const kelvara::testing::RefusalCase& refusal : kelvara::testing::readRefusals(argv[1])) {
        const std::string file = std::string(argv[2]) + "/" + seedName(refusal.name);
        std::ifstream in(file, std::ios::binary);
        if (!in) continue;  // a case the byte format cannot express (make_seeds.py skips it)
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
        kelvara::host::reset();
        const kelvara::fuzz::DecodedCall call =
            kelvara::fuzz::decodeCall(bytes.data(), bytes.size());
        const kelvara::host::CallOutcome out =
            kelvara::host::callModule(&mexFunction, call.nlhs, call.inputs);
        ++checked;
        if (!out.errored || out.errorId != refusal.id) {
            ++failed;
            std::printf("FAIL %s: %s, expected %s\n", file.c_str(),
                        out.errored ? out.errorId.c_str() : "not refused", refusal.id.c_str());
        }
    }
    kelvara::host::reset();
    std::printf("%d refusal seeds checked, %d failed\n", checked, failed);
    return failed == 0 && checked >= 40 ? 0 : 1;
}
