/*
 * Joins the noted signal and the host's own answer into one predicate, installed for lock waits
 * while an EndRequests lives.
 */
#include "platform/EndRequest.h"

#include <atomic>

#include "platform/FileReplace.h"

namespace tallybot {

namespace {

// Lock-free, so that a signal handler may set it.
std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

bool (*gAskHost)() = nullptr;

bool askedToEnd() { return gSignal.load() != 0 || (gAskHost != nullptr && gAskHost()); }

} // namespace

void noteEndingSignal(int signal)
{
    int none = 0;
    // Succeeds only while 0 is stored, so a later signal changes nothing.
    gSignal.compare_exchange_strong(none, signal);
}

int endingSignal() { return gSignal.load(); }

EndRequests::EndRequests(bool (*askHost)())
{
    // Cleared before the predicate is installed, so an old signal cannot cut a new wait short.
    gSignal.store(0);
    gAskHost = askHost;
    setLockWaitCutShort(askedToEnd);
}

EndRequests::~EndRequests()
{
    setLockWaitCutShort(nullptr);
    gAskHost = nullptr;
}

} // namespace tallybot
