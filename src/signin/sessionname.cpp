#include "signin/sessionname.h"

namespace {

bool isNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
        || c == '_' || c == '-' || c == '@' || c == '+';
}

// Session <name> keeps its lock in the file "<name>.lock" beside its folder: a session named so
// would take that file for its folder, and a forget of it would delete another session's lock.
constexpr char kLockSuffix[] = ".lock";
constexpr std::size_t kLockSuffixBytes = sizeof(kLockSuffix) - 1;

bool endsWithLockSuffix(const std::string &name)
{
    return name.size() >= kLockSuffixBytes
        && name.compare(name.size() - kLockSuffixBytes, kLockSuffixBytes, kLockSuffix) == 0;
}

} // namespace

bool isValidSessionName(const std::string &name)
{
    if (name.empty() || name.size() > kMaxSessionNameBytes || name[0] == '.' || name[0] == '-'
        || endsWithLockSuffix(name))
        return false;
    for (const char c : name) {
        if (!isNameCharacter(c))
            return false;
    }
    return true;
}
