// NamedMutex: a lock known by name to every process of the user, with the behaviour the
// program relies on from its Windows origin:
// - created by name, or opened when the name exists already, so that a second running
//   copy of the program shares the lock with the first;
// - recursive for its owner: a thread that holds it may take it again and releases it as
//   often as it took it;
// - a wait with a time limit in milliseconds, or without one (INFINITE);
// - robust: when a holder dies while holding it, the next waiter gets the lock and the
//   program goes on.
// Underneath lies a PTHREAD_PROCESS_SHARED, recursive, robust pthread mutex in a POSIX
// shared-memory object "/<name>.<uid>". All handles of one name in a process share one
// mapping, which stays until the process ends, so a handle may be closed while its lock is
// held (the lock then stays held, as a closed Windows handle leaves its mutex owned).
// Every process that uses a name holds a shared flock on its object; when the last handle of
// a process goes and no other process holds one (nor any thread the lock), the name is
// removed from the system, so no file is left in /dev/shm once its last user has ended. A
// process killed meanwhile leaves its object to the next user, who removes it at its end.
// When shared memory cannot be had, the lock falls back to one of this process only: the
// program still runs, only a second copy no longer shares it.
#pragma once

#include <cstdint>
#include <string>

#include "ports.h"

class NamedMutex final : public SyncLock {
public:
    // Opens the lock of this name, creating it when nobody has it yet. An empty name gives
    // a lock of this handle only. Never fails; see IsShared.
    explicit NamedMutex(const std::string& name);
    ~NamedMutex() override;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // True when the calling thread now holds the lock (also when its last holder died
    // holding it). timeoutMs 0 only tries; INFINITE waits without limit.
    bool Wait(uint32_t timeoutMs) override;
    // Waits in slices of a few milliseconds and gives up once stop is 1: a second copy of the
    // program may hold the lock for as long as its settings dialog is open, or while it is
    // stopped, and the close of this copy must not wait for that.
    bool WaitUnlessStopped(const std::atomic<int32_t>& stop) override;
    // Gives back one level of the calling thread's hold; ignored when it holds nothing.
    void Release() override;

    const std::string& Name() const { return m_strName; }
    // False when the lock is local to this process (no shared memory, or an empty name).
    bool IsShared() const;
    // True when this handle made and initialised the shared lock; false when it opened a
    // lock made before, by this process or another.
    bool CreatedNew() const { return m_bCreatedNew; }

    // The shared-memory name a lock name maps to: "/" + name + "." + user id, with every
    // byte other than letters, digits, "_", "-" and "." written as %XX.
    static std::string SharedMemoryName(const std::string& name);
    // Removes the name from the system, so that the next NamedMutex of that name makes a
    // new lock; handles open already keep theirs, whoever else still uses them. For tests
    // and clean-up tools; a lock's own handles remove the name when its last user ends.
    static bool RemoveName(const std::string& name);

    struct Entry;

private:
    std::string m_strName;
    Entry* m_pEntry = nullptr;      // per process and name, never freed; or owned (empty name)
    bool m_bOwnsEntry = false;      // true only for the empty name
    bool m_bCreatedNew = false;
};
