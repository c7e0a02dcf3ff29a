/*
 * One-shot timers on GLib's default main loop that can be cancelled. Each start keeps its id in a
 * set guarded by a mutex. A timer fires only if its id is still in that set, so whichever of
 * cancel and firing removes the id first decides.
 */
#include "platform/main_loop_timer.hpp"

#include <glib.h>

#include <memory>
#include <mutex>
#include <unordered_set>

#include "platform/linux/glib_ownership.hpp"

namespace qb::platform {

namespace {

class GlibTimer : public MainLoopTimer, public std::enable_shared_from_this<GlibTimer> {
 public:
  TimerId start(std::chrono::milliseconds delay, std::function<void()> fire) override {
    // The weak owner makes a timer that outlives its GlibTimer fire nothing instead of touching a
    // freed object.
    auto owned = std::make_unique<Pending>(Pending{weak_from_this(), std::move(fire), 0});
    Pending* pending = owned.get();
    auto handed = hand_over(std::move(owned));
    // The lock spans the attach so that the callback cannot look for the id before it is known.
    std::lock_guard lock(mutex_);
    guint id = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), &GlibTimer::on_fire,
                                  handed.data, handed.notify);
    pending->id = id;
    active_.insert(id);
    return id;
  }

  void cancel(TimerId id) override {
    std::lock_guard lock(mutex_);
    // An id that already fired or was cancelled is ignored, so g_source_remove is called only on a
    // source still attached.
    if (active_.erase(static_cast<guint>(id)) == 0) return;
    g_source_remove(static_cast<guint>(id));
  }

 private:
  struct Pending {
    std::weak_ptr<GlibTimer> owner;
    std::function<void()> fire;
    guint id;
  };

  static gboolean on_fire(gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    bool still_active = false;
    if (auto owner = pending->owner.lock()) {
      std::lock_guard lock(owner->mutex_);
      still_active = owner->active_.erase(pending->id) > 0;
    }
    // A timer that fires while cancel waits for the lock still runs; one cancelled first does not.
    if (still_active && pending->fire) {
      try {
        pending->fire();
      } catch (...) {
        // Nothing may unwind through GLib.
      }
    }
    // Removing the source here runs notify, which frees the Pending.
    return G_SOURCE_REMOVE;
  }

  std::mutex mutex_;
  std::unordered_set<guint> active_;
};

}  // namespace

std::shared_ptr<MainLoopTimer> make_main_loop_timer() { return std::make_shared<GlibTimer>(); }

}  // namespace qb::platform
