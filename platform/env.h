// Environment variables and the user's home folder.
#pragma once
#include <string>

namespace dv {

// The value of a variable; unset reads as empty.
std::string getEnv(const std::string& name);

// The user's home folder ("USERPROFILE" on Windows, "HOME" elsewhere);
// empty when it cannot be determined.
std::string homeDir();

}  // namespace dv
