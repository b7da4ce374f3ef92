// What the pipeline tests that compare with today's toolbox share: whether
// Octave (and the Octave module) is here, and the command that runs one of
// tests/pipeline/'s toolbox_*.m writers in it.
#pragma once

#include <fstream>
#include <string>

// Octave is there only where the build found it.
#if !defined(KELVARA_OCTAVE_CLI)
#define KELVARA_OCTAVE_CLI ""
#endif

namespace kelvara::pipeline {

inline bool octaveInstalled() {
    return !std::string(KELVARA_OCTAVE_CLI).empty();
}

// The toolbox's fit, factor and constraints need the modules, which a
// sanitized build does not make.
inline bool octaveModuleBuilt() {
    return static_cast<bool>(std::ifstream(std::string(KELVARA_OCTAVE_DIR) + "/kelvara_core.mex"));
}

// `call` (for instance "toolbox_fits('/tmp/x')") in Octave, with the module's
// folder, the toolbox and tests/pipeline on the path, its text discarded.
inline std::string toolboxCommand(const std::string& call) {
    const std::string source = KELVARA_SOURCE_DIR;
    return std::string("\"") + KELVARA_OCTAVE_CLI +
           "\" --no-gui --norc --no-history --no-window-system --path \"" + KELVARA_OCTAVE_DIR +
           "\" --path \"" + source + "/toolbox\" --path \"" + source +
           "/tests/pipeline\" --eval \"" + call + "\" > /dev/null 2>&1";
}

}  // namespace kelvara::pipeline
