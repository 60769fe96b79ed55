#include "render/Image.h"

#include <QThread>

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

struct Job {
    const std::function<void(int, int)> *work = nullptr;
    int rows = 0;
    int bands = 0;
    int nextBand = 0; // guarded by the pool's lock
    int remaining = 0;
    std::mutex doneLock;
    std::condition_variable done;
};

// Set while a thread runs a band, so nested calls run inline instead of queueing behind
// their own caller.
thread_local bool insideBand = false;

constexpr int bandsPerThread = 4;

class Pool {
  public:
    static Pool &shared() {
        // Never destroyed: pool workers may still reach it while the program exits.
        static Pool &pool = *new Pool;
        return pool;
    }

    ~Pool() {
        {
            std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread &worker : m_workers)
            worker.join();
    }

    int count() const { return m_count.load(std::memory_order_relaxed); }

    void setCount(int count) {
        m_count.store(std::clamp(count, 1, 256), std::memory_order_relaxed);
    }

    void forRows(int rows, const std::function<void(int, int)> &work) {
        if (rows <= 0)
            return;
        const int threads = count();
        if (threads <= 1 || rows <= 1 || insideBand) {
            work(0, rows);
            return;
        }
        // Several bands a thread, claimed as threads come free: when one thread is held up (a
        // busy machine takes turns on its cores) the others take over its share instead of
        // waiting for it.
        const int bands = std::min(rows, threads * bandsPerThread);
        if (bands <= 1) {
            work(0, rows);
            return;
        }
        Job job;
        job.work = &work;
        job.rows = rows;
        job.bands = bands;
        job.remaining = bands;
        {
            std::lock_guard lock(m_lock);
            growTo(std::min(bands, threads) - 1);
            m_jobs.push_back(&job);
        }
        m_wake.notify_all();
        // The caller works on its own job too, so it finishes even when every worker is busy
        // with other callers' jobs.
        for (;;) {
            int band;
            {
                std::lock_guard lock(m_lock);
                band = claim(job);
            }
            if (band < 0)
                break;
            run(job, band);
        }
        std::unique_lock lock(job.doneLock);
        job.done.wait(lock, [&] { return job.remaining == 0; });
    }

  private:
    // Under m_lock: the next band of `job`, taking the job off the queue with its last band.
    int claim(Job &job) {
        if (job.nextBand >= job.bands)
            return -1;
        const int band = job.nextBand++;
        if (job.nextBand == job.bands)
            m_jobs.erase(std::find(m_jobs.begin(), m_jobs.end(), &job));
        return band;
    }

    static void run(Job &job, int band) {
        const long long rows = job.rows;
        const int begin = int(rows * band / job.bands);
        const int end = int(rows * (band + 1) / job.bands);
        insideBand = true;
        (*job.work)(begin, end);
        insideBand = false;
        std::lock_guard lock(job.doneLock);
        if (--job.remaining == 0)
            job.done.notify_all();
    }

    void growTo(int workers) {
        while (int(m_workers.size()) < workers)
            m_workers.emplace_back([this] { workLoop(); });
    }

    void workLoop() {
        std::unique_lock lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            Job &job = *m_jobs.front();
            const int band = claim(job);
            lock.unlock();
            run(job, band);
            lock.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Job *> m_jobs;
    std::vector<std::thread> m_workers;
    bool m_stopping = false;
    // The cores this process may run on: an affinity mask or a container's limit counts.
    std::atomic<int> m_count{std::max(1, QThread::idealThreadCount())};
};

} // namespace

namespace RenderThreads {

void setCount(int count) {
    Pool::shared().setCount(count);
    // OpenCV splits its own work (resizing) across its threads: the same number, so a count
    // of 1 keeps every image operation on the calling thread.
    cv::setNumThreads(Pool::shared().count());
}

int count() { return Pool::shared().count(); }

void forRows(int rows, const std::function<void(int begin, int end)> &work) {
    Pool::shared().forRows(rows, work);
}

} // namespace RenderThreads
