// SPDX-License-Identifier: MIT
// One file's work in a command: an error it throws becomes one line on stderr
// naming the file.
#pragma once

#include "platform/core/errors.h"

#include <exception>
#include <new>
#include <ostream>
#include <string>
#include <utility>

namespace veltrask::cli {

/// Runs `job` for one file; an error it throws is reported on `err` as one line
/// "veltrask-cli: PATH: MESSAGE", after `beforeReport()` (which clears a
/// progress line). `path` is read when the error is reported, so a job may
/// change which file it names. Returns whether the job succeeded.
template <typename Job, typename BeforeReport>
bool forFile(std::ostream &err, const std::string &path, Job &&job,
             BeforeReport &&beforeReport) {
  const auto report = [&](const char *message) {
    beforeReport();
    err << "veltrask-cli: " << path << ": " << message << '\n';
  };
  try {
    job();
    return true;
  } catch (const Exception &error) {
    report(error.what());
  } catch (const std::bad_alloc &) {
    report("out of memory");
  } catch (const std::exception &error) {
    report(error.what());
  }
  return false;
}

template <typename Job>
bool forFile(std::ostream &err, const std::string &path, Job &&job) {
  return forFile(err, path, std::forward<Job>(job), [] {});
}

} // namespace veltrask::cli
