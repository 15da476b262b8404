// description_set.cc - parallel, bounded description downloads.
#include "description_set.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "errors.h"

namespace korvane_cli {

std::vector<FetchedDescription> FetchDescriptions(
    const std::vector<std::string> &locations, int timeoutSeconds,
    const std::function<void(size_t, size_t)> &progress) {
  const size_t total = std::min(locations.size(), kMaxLocations);
  std::vector<FetchedDescription> results(total);
  for (size_t i = 0; i < total; ++i) results[i].location = locations[i];
  if (total == 0) return results;

  std::mutex mutex;
  std::condition_variable changed;
  size_t next = 0, done = 0;
  auto worker = [&] {
    while (true) {
      size_t index;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (next == total) return;
        index = next++;
      }
      FetchedDescription &r = results[index];
      try {
        r.description =
            std::make_shared<const Description>(FetchDescription(r.location, timeoutSeconds));
      } catch (const std::exception &e) {
        r.error = e.what();
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++done;
      }
      changed.notify_all();
    }
  };
  const size_t workers = std::min<size_t>(8, total);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < workers; ++i) threads.emplace_back(worker);
  {
    std::unique_lock<std::mutex> lock(mutex);
    size_t shown = static_cast<size_t>(-1);
    while (done < total) {
      if (progress && shown != done) {
        shown = done;
        const size_t now = done;
        lock.unlock();
        progress(now, total);
        lock.lock();
        continue;
      }
      changed.wait(lock);
    }
  }
  for (std::thread &t : threads) t.join();
  if (progress) progress(total, total);
  return results;
}

}  // namespace korvane_cli
