// SPDX-License-Identifier: LGPL-2.1-or-later
// Test main: GStreamer is initialised once for the whole test program. As
// with gst_check_init, a GLib critical or warning from any domain (an
// element's g_return_if_fail, GObject's property checks) fails the test
// that caused it, unless the test said it expects one.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "glib_log_check.h"

namespace {

std::atomic<int> expected{0};

void on_log(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer) {
  g_log_default_handler(domain, level, message, NULL);
  if (!(level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL)))
    return;
  if (expected.load() > 0) {
    zarn_test::GLibLogExpected::count.fetch_add(1);
    return;
  }
  ADD_FAILURE() << "unexpected GLib " << (level & G_LOG_LEVEL_CRITICAL ? "critical" : "warning")
                << " from " << (domain ? domain : "(no domain)") << ": " << message;
}

// Where a build is tested against another GStreamer than the system's (the
// boards' 1.14.5, whose libraries have the system's sonames), the loader
// could still pick the system's copies. ZARN_TEST_GST_VERSION names the core
// library's version the program must run, ZARN_TEST_GST_LIBS the directory
// every GStreamer library it mapped must come from.
bool runs_the_expected_gstreamer() {
  bool ok = true;
  if (const char *version = std::getenv("ZARN_TEST_GST_VERSION")) {
    gchar *running = gst_version_string();
    if (std::string(running) != std::string("GStreamer ") + version) {
      std::fprintf(stderr, "runs %s, not GStreamer %s\n", running, version);
      ok = false;
    }
    g_free(running);
  }
  if (const char *dir = std::getenv("ZARN_TEST_GST_LIBS")) {
    std::ifstream maps("/proc/self/maps");
    int found = 0;
    for (std::string line; std::getline(maps, line);) {
      const std::size_t path = line.find('/');
      if (path == std::string::npos || line.find("/libgst", path) == std::string::npos)
        continue;
      found++;
      if (line.compare(path, std::strlen(dir), dir) != 0) {
        std::fprintf(stderr, "a GStreamer library from elsewhere: %s\n", line.c_str() + path);
        ok = false;
      }
    }
    if (found == 0) {
      std::fprintf(stderr, "no GStreamer library mapped\n");
      ok = false;
    }
  }
  return ok;
}

} // namespace

namespace zarn_test {

std::atomic<int> GLibLogExpected::count{0};

GLibLogExpected::GLibLogExpected() : before_(count.load()) { expected.fetch_add(1); }
GLibLogExpected::~GLibLogExpected() { expected.fetch_sub(1); }
int GLibLogExpected::seen() const { return count.load() - before_; }

} // namespace zarn_test

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gst_init(&argc, &argv);
  g_log_set_default_handler(on_log, NULL);
  if (!runs_the_expected_gstreamer())
    return 1;
  int result = RUN_ALL_TESTS();
  gst_deinit();
  return result;
}
