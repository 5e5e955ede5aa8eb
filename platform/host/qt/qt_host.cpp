// Placeholder replaced by the Qt backend.
#include "host/host.h"
namespace varnel::host {
std::unique_ptr<Host> CreateQtHost(int&, char**, std::string* error) {
    if (error) *error = "the Qt host is not available in this build";
    return nullptr;
}
}  // namespace varnel::host
