#include "files/outputs.h"

#include "errors.h"
#include "ovra_files/paths.h"

namespace ovra::tool {

void refuse_shared_outputs(const std::vector<std::pair<std::string, const char*>>& outputs) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        for (std::size_t j = i + 1; j < outputs.size(); ++j) {
            const auto& [a, a_option] = outputs[i];
            const auto& [b, b_option] = outputs[j];
            if (a.empty() || b.empty() || !files::same_file(a, b)) continue;
            throw InputError(std::string(b_option) + ": " + b + " is also the " + a_option +
                             " file; each output needs a file of its own");
        }
    }
}

}  // namespace ovra::tool
