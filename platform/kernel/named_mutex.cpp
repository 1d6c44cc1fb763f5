#include "named_mutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel_time.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SUVANE_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define SUVANE_TSAN 1
#endif

namespace {

// The layout of the shared-memory object. state is 0 in a fresh (zero-filled) object, the
// pid of the process that initialises the mutex while it does so, and kReady once the
// mutex may be used. Pids never reach kReady (they stay below 2^22).
constexpr uint32_t kReady = 0x53564D31u;    // "SVM1"; a new layout needs a new value

struct SharedBlock {
    std::atomic<uint32_t> state;
    uint32_t reserved;
    pthread_mutex_t mutex;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the state word is shared between processes");

// How long an opener waits for another process to initialise the mutex before it takes
// the work over (the initialiser left a zero state) or gives up sharing.
constexpr auto kClaimGrace = std::chrono::milliseconds(200);
constexpr auto kInitLimit = std::chrono::milliseconds(5000);

// The lock of one process: recursive, with time limits, tolerant of a stray Release.
class LocalLock {
public:
    bool Wait(uint32_t timeoutMs)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        const std::thread::id self = std::this_thread::get_id();
        if (m_nCount > 0 && m_owner == self) {
            if (m_nCount == UINT32_MAX)
                return false;
            ++m_nCount;
            return true;
        }
        const auto free = [this] { return m_nCount == 0; };
        if (timeoutMs == INFINITE)
            m_freed.wait(guard, free);
        else if (!m_freed.wait_for(guard, std::chrono::milliseconds(timeoutMs), free))
            return false;
        m_owner = self;
        m_nCount = 1;
        return true;
    }

    void Release()
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        if (m_nCount == 0 || m_owner != std::this_thread::get_id())
            return;
        if (--m_nCount == 0) {
            m_owner = std::thread::id();
            guard.unlock();
            m_freed.notify_one();
        }
    }

private:
    std::mutex m_mutex;                 // guards m_owner and m_nCount
    std::condition_variable m_freed;    // signalled when m_nCount drops to 0
    std::thread::id m_owner;
    uint32_t m_nCount = 0;
};

bool InitialiseMutex(pthread_mutex_t* mutex)
{
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return false;
    bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0
           && pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0
           && pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0;
    if (ok)
        ok = pthread_mutex_init(mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

bool ProcessIsGone(uint32_t pid)
{
    return pid != 0 && kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
}

// Makes sure the mutex of a freshly mapped block is initialised exactly once, whichever
// process gets there first; *initialisedHere tells whether this process did it. False when
// the mutex did not become ready in time.
bool EnsureInitialised(SharedBlock* block, bool created, bool* initialisedHere)
{
    const uint32_t self = static_cast<uint32_t>(getpid());
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        uint32_t seen = block->state.load(std::memory_order_acquire);
        if (seen == kReady)
            return true;
        const auto waited = std::chrono::steady_clock::now() - start;
        // The creator claims at once. Anybody claims a block left at 0 for longer than the
        // grace (its creator died before it began), or one whose initialiser has died. A
        // claim in this process's own pid is stale too: within the process, one handle at a
        // time maps a name, so it was made by an earlier process that had the same pid.
        const bool mayClaim = seen == 0 ? (created || waited > kClaimGrace)
                                        : (seen == self || ProcessIsGone(seen));
        if (mayClaim && block->state.compare_exchange_strong(seen, self, std::memory_order_acq_rel)) {
            if (!InitialiseMutex(&block->mutex)) {
                block->state.store(0, std::memory_order_release);
                return false;
            }
            block->state.store(kReady, std::memory_order_release);
            *initialisedHere = true;
            return true;
        }
        if (waited > kInitLimit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// True when fd is still the object linked under shmName (a last user may have removed the
// name between our open and our lock).
bool StillLinked(int fd, const std::string& shmName)
{
    const int again = shm_open(shmName.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (again < 0)
        return false;
    struct stat mine {}, linked {};
    const bool same = fstat(fd, &mine) == 0 && fstat(again, &linked) == 0 && mine.st_dev == linked.st_dev &&
                      mine.st_ino == linked.st_ino;
    close(again);
    return same;
}

// Maps the shared block of a shared-memory name, creating the object when it does not
// exist. Null when shared memory cannot be had or the object is not ours. On success *fdOut
// is the object's descriptor, on which this process holds a shared flock for as long as it
// uses the name: the last user to end finds no other shared lock and removes the name.
SharedBlock* MapSharedBlock(const std::string& shmName, bool* initialisedHere, int* fdOut)
{
    int fd = -1;
    bool created = false;
    // The object may vanish between a failed exclusive create and the open, or between the
    // open and the flock (removed by its last user): try again a few times.
    for (int attempt = 0; attempt < 20 && fd < 0; ++attempt) {
        created = false;
        fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            created = true;
        } else {
            if (errno != EEXIST)
                return nullptr;
            fd = shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC, 0);
            if (fd < 0) {
                if (errno != ENOENT)
                    return nullptr;
                continue;
            }
        }
        int rc;
        while ((rc = flock(fd, LOCK_SH)) != 0 && errno == EINTR) {
        }
        if (rc != 0 || (!created && !StillLinked(fd, shmName))) {
            close(fd);
            fd = -1;
            if (rc != 0)
                return nullptr;
        }
    }
    if (fd < 0)
        return nullptr;

    struct stat info {};
    // Only an object of our own user is trusted; /dev/shm is writable by everybody.
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid();
    // The creator may not have sized the object yet: growing it to the same size from two
    // processes is harmless, and the new bytes read as zero.
    if (ok && info.st_size < static_cast<off_t>(sizeof(SharedBlock)))
        ok = ftruncate(fd, sizeof(SharedBlock)) == 0;
    void* memory = MAP_FAILED;
    if (ok)
        memory = mmap(nullptr, sizeof(SharedBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        close(fd);
        return nullptr;
    }

    auto* block = static_cast<SharedBlock*>(memory);
    if (!EnsureInitialised(block, created, initialisedHere)) {
        munmap(memory, sizeof(SharedBlock));
        close(fd);
        return nullptr;
    }
    *fdOut = fd;
    return block;
}

int TimedLock(pthread_mutex_t* mutex, uint32_t timeoutMs)
{
#if defined(SUVANE_TSAN)
    // ThreadSanitizer follows neither pthread_mutex_clocklock nor a lock handed over from a
    // dead holder through pthread_mutex_timedlock; under it, timed waits try and pause.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int rc = pthread_mutex_trylock(mutex);
        if (rc != EBUSY)
            return rc;
        if (std::chrono::steady_clock::now() >= deadline)
            return ETIMEDOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
#else
    const timespec deadline = MonotonicDeadline(timeoutMs);
    return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
#endif
}

// The calling thread's holds on shared mutexes. Release unlocks only what the thread
// holds, so a stray Release never reaches pthread_mutex_unlock.
struct Hold {
    const pthread_mutex_t* mutex;
    uint32_t count;
};
thread_local std::vector<Hold> t_holds;

void CountHold(const pthread_mutex_t* mutex)
{
    for (Hold& h : t_holds) {
        if (h.mutex == mutex) {
            ++h.count;
            return;
        }
    }
    t_holds.push_back({mutex, 1});
}

// False when the calling thread holds nothing of the mutex.
bool DropHold(const pthread_mutex_t* mutex)
{
    for (size_t i = 0; i < t_holds.size(); ++i) {
        if (t_holds[i].mutex == mutex) {
            if (--t_holds[i].count == 0) {
                t_holds[i] = t_holds.back();
                t_holds.pop_back();
            }
            return true;
        }
    }
    return false;
}

} // namespace

// What every handle of one name in this process shares.
struct NamedMutex::Entry {
    SharedBlock* pShared = nullptr;             // null: the lock is local to this process
    int fd = -1;                                // the object, with our shared flock on it
    int nHandles = 0;                           // open handles of this process (registry lock)
    std::atomic<uint32_t> nHeld{0};             // holds of this process's threads on pShared
    std::atomic<bool> bUseLocal{false};         // set for good when the shared mutex breaks
    LocalLock local;
};

namespace {

// Entries live until the process ends: a thread may hold a lock whose handle is gone, and
// the robust list of a thread must never point into unmapped memory.
struct Registry {
    std::mutex mutex;                                  // guards entries
    std::map<std::string, NamedMutex::Entry*> entries; // by shared-memory name
    std::vector<NamedMutex::Entry*> removed;           // of names removed since
};

Registry& TheRegistry()
{
    static Registry* registry = new Registry;
    return *registry;
}

} // namespace

std::string NamedMutex::SharedMemoryName(const std::string& name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "/";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')
                        || (byte >= '0' && byte <= '9') || byte == '_' || byte == '-' || byte == '.';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    out += '.';
    out += std::to_string(getuid());
    return out;
}

bool NamedMutex::RemoveName(const std::string& name)
{
    const std::string shmName = SharedMemoryName(name);
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> guard(registry.mutex);
        // The entry stays alive for handles that still use it; a new handle maps anew.
        auto found = registry.entries.find(shmName);
        if (found != registry.entries.end()) {
            registry.removed.push_back(found->second);
            registry.entries.erase(found);
        }
    }
    return shm_unlink(shmName.c_str()) == 0;
}

NamedMutex::NamedMutex(const std::string& name) : m_strName(name)
{
    if (name.empty()) {
        m_pEntry = new Entry;
        m_bOwnsEntry = true;
        return;
    }
    const std::string shmName = SharedMemoryName(name);
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    auto found = registry.entries.find(shmName);
    if (found != registry.entries.end()) {
        m_pEntry = found->second;
        ++m_pEntry->nHandles;
        return;
    }
    auto* entry = new Entry;
    entry->pShared = MapSharedBlock(shmName, &m_bCreatedNew, &entry->fd);
    entry->nHandles = 1;
    registry.entries.emplace(shmName, entry);
    m_pEntry = entry;
}

NamedMutex::~NamedMutex()
{
    if (m_bOwnsEntry) {
        delete m_pEntry;
        return;
    }
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    if (--m_pEntry->nHandles > 0)
        return;
    Entry& entry = *m_pEntry;
    if (entry.fd < 0)
        return;
    // The process's last handle of the name is gone. While a thread of this process holds the
    // lock, the name stays (and this process's claim on it, until it ends).
    if (entry.nHeld.load(std::memory_order_acquire) > 0)
        return;
    // Nobody else holds a shared flock on the object: this was its last user, and the name
    // goes from the system (unless it names a newer object already).
    const std::string shmName = SharedMemoryName(m_strName);
    if (flock(entry.fd, LOCK_EX | LOCK_NB) == 0 && StillLinked(entry.fd, shmName))
        shm_unlink(shmName.c_str());
    close(entry.fd);
    entry.fd = -1;
    // The mapping stays (a robust list may still point into it); a new handle maps anew.
    auto found = registry.entries.find(shmName);
    if (found != registry.entries.end() && found->second == &entry) {
        registry.removed.push_back(&entry);
        registry.entries.erase(found);
    }
}

bool NamedMutex::IsShared() const
{
    return m_pEntry->pShared && !m_pEntry->bUseLocal.load(std::memory_order_relaxed);
}

bool NamedMutex::Wait(uint32_t timeoutMs)
{
    Entry& entry = *m_pEntry;
    if (!entry.pShared || entry.bUseLocal.load(std::memory_order_acquire))
        return entry.local.Wait(timeoutMs);

    pthread_mutex_t* mutex = &entry.pShared->mutex;
    int rc;
    if (timeoutMs == INFINITE)
        rc = pthread_mutex_lock(mutex);
    else if (timeoutMs == 0)
        rc = pthread_mutex_trylock(mutex);
    else
        rc = TimedLock(mutex, timeoutMs);

    switch (rc) {
    case 0:
        CountHold(mutex);
        entry.nHeld.fetch_add(1, std::memory_order_acq_rel);
        return true;
    case EOWNERDEAD:
        // The last holder died holding it; what it guarded is the program's own business,
        // and the lock is ours now.
        pthread_mutex_consistent(mutex);
        CountHold(mutex);
        entry.nHeld.fetch_add(1, std::memory_order_acq_rel);
        return true;
    case ENOTRECOVERABLE:
        // Nobody can hold this mutex any more: go on with the process-local lock.
        entry.bUseLocal.store(true, std::memory_order_release);
        return entry.local.Wait(timeoutMs);
    default:
        return false;   // timed out, busy, or the recursion count is exhausted
    }
}

bool NamedMutex::WaitUnlessStopped(const std::atomic<int32_t>& stop)
{
    constexpr uint32_t kSliceMs = 20;
    while (!Wait(kSliceMs)) {
        if (stop.load(std::memory_order_relaxed) == 1)
            return false;
    }
    return true;
}

void NamedMutex::Release()
{
    Entry& entry = *m_pEntry;
    if (!entry.pShared || entry.bUseLocal.load(std::memory_order_acquire)) {
        entry.local.Release();
        return;
    }
    if (DropHold(&entry.pShared->mutex)) {
        entry.nHeld.fetch_sub(1, std::memory_order_acq_rel);
        pthread_mutex_unlock(&entry.pShared->mutex);
    }
}
