#include "platform/instance_lock.h"

#include <windows.h>

#include "platform/sha256.h"
#include "platform/text.h"

namespace dv {

InstanceLock::Outcome InstanceLock::tryTake(const std::string& dataDir) {
    if (h_.get() != OwnedHandle::none) return Outcome::Taken;
    // "Local\" is the user's session; the data folder's digest keeps apart
    // the instances of different data folders (the tests' own ones).
    const std::string name = "Local\\Dorvala-" + toHex(sha256(dataDir)).substr(0, 32);
    HANDLE h = CreateMutexW(nullptr, FALSE, widen(name).c_str());
    if (!h) return Outcome::Unavailable;
    OwnedHandle owned(h);
    const DWORD w = WaitForSingleObject(h, 0);
    // An abandoned mutex is one whose holder died without letting go: ours now.
    if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) {
        h_ = std::move(owned);
        return Outcome::Taken;
    }
    return w == WAIT_TIMEOUT ? Outcome::Busy : Outcome::Unavailable;
}

}  // namespace dv
