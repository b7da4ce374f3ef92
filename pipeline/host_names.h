// The words a refusal uses for the caller's options, in the host the caller
// works in: the toolbox's ('Standardize', true) or Python's (standardize=True).
#pragma once

namespace kelvara::pipeline {

enum class Host { toolbox, python };

// The toolbox's or Python's form of the same text.
inline const char* hostText(Host host, const char* toolbox, const char* python) {
    return host == Host::toolbox ? toolbox : python;
}

}  // namespace kelvara::pipeline
