// Internal: the command line and host paths.
#ifndef VCL_SRC_PARAMS_H
#define VCL_SRC_PARAMS_H

#include <string>
#include <vector>

namespace vcl {
void SetParamsForTesting(std::vector<std::string> args);
void ResetParams();
const std::vector<std::string>& ProcessParams();
std::string WindowsFormOfHostPath(const std::string& host);  // host text, not converted
}  // namespace vcl

#endif
