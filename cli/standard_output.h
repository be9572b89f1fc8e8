// SPDX-License-Identifier: MIT
// The standard output of veltrask-cli, whose every write is checked: results that cannot be written end the command.
#pragma once

#include <array>
#include <iosfwd>
#include <streambuf>

namespace veltrask::cli {

/// A stream buffer over a file descriptor (the standard output) that keeps the reason of its
/// first failed write, which std::cout does not tell. After a failure it writes nothing more,
/// so that a list is never left with a hole in it.
class OutputBuffer final : public std::streambuf {
public:
    explicit OutputBuffer(int fd);
    ~OutputBuffer() override;
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    /// The errno of the first write that failed, 0 while none has.
    int error() const { return m_error; }

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    /// Writes what the buffer holds; false once a write has failed.
    bool drain();

    std::array<char, 65536> m_buffer{};
    int m_fd;
    int m_error = 0;
};

/// Flushes `out`, where a command's results go. When what was written could not all be written
/// (a full disk under `skew scans/*.tif > list.csv`, a file past its size limit), says so once on
/// `err` ("veltrask-cli: cannot write the standard output: No space left on device", the reason
/// from `out`'s OutputBuffer, or from errno when this flush failed) and returns false, so that
/// the command stops and ends with a status that is not 0.
bool flushOutput(std::ostream& out, std::ostream& err);

} // namespace veltrask::cli
