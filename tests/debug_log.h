/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Collects what one debug category logs while it lives.
#ifndef ZARN_TESTS_DEBUG_LOG_H
#define ZARN_TESTS_DEBUG_LOG_H

#include <gst/gst.h>

#include <mutex>
#include <string>
#include <vector>

namespace zarn_test {

// Register before the code under test logs and query with find afterwards; the instance's address
// is the log function's data, so copying is forbidden.
class DebugLog {
public:
  struct Line {
    GstDebugLevel level;
    bool names_object; // logged against an object, the element
    std::string text;
  };

  // Debugging must be active and the category's threshold raised, or messages below the default
  // threshold never reach a log function.
  DebugLog(const char *category, GstDebugLevel threshold) : category_(category) {
    gst_debug_set_active(TRUE);
    gst_debug_set_threshold_for_name(category, threshold);
    gst_debug_add_log_function(&DebugLog::collect, this, NULL);
  }
  // Removal goes by the same data pointer that was registered; the category then falls back to the
  // default threshold.
  ~DebugLog() {
    gst_debug_remove_log_function_by_data(this);
    gst_debug_unset_threshold_for_name(category_.c_str());
  }
  DebugLog(const DebugLog &) = delete;
  DebugLog &operator=(const DebugLog &) = delete;

  // The lines of `level` that contain `part`.
  std::vector<Line> find(GstDebugLevel level, const std::string &part) const {
    // The lock is needed because log functions may run on streaming threads while the test thread
    // reads.
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Line> found;
    for (const Line &line : lines_)
      if (line.level == level && line.text.find(part) != std::string::npos)
        found.push_back(line);
    return found;
  }

private:
  static void collect(GstDebugCategory *category, GstDebugLevel level, const gchar *,
                      const gchar *, gint, GObject *object, GstDebugMessage *message,
                      gpointer data) {
    auto *self = static_cast<DebugLog *>(data);
    // The log function receives every category's messages, so those from other categories are
    // dropped by name.
    if (self->category_ != gst_debug_category_get_name(category))
      return;
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back({level, object != NULL, gst_debug_message_get(message)});
  }

  std::string category_;
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

} // namespace zarn_test

#endif
