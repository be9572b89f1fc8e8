// SPDX-License-Identifier: MIT
// The standard output of veltrask-cli, whose every write is checked: results that cannot be written end the command.
#include "cli/standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <ios>
#include <ostream>
#include <string>
#include <system_error>

namespace veltrask::cli {

OutputBuffer::OutputBuffer(int fd) : m_fd(fd)
{
    // The put area spans the whole 64 KiB array, so overflow, and with it a write, happens only
    // when it is full or on a flush.
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
}

OutputBuffer::~OutputBuffer()
{
    drain();
}

bool OutputBuffer::drain()
{
    const char* at = pbase();
    // Partial writes advance `at` and loop; once m_error is set, nothing more reaches the
    // descriptor.
    while (m_error == 0 && at < pptr()) {
        const ssize_t written = ::write(m_fd, at, static_cast<std::size_t>(pptr() - at));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write of zero bytes is taken as EIO, so the loop cannot spin forever.
            m_error = written < 0 ? errno : EIO;
            break;
        }
        at += written;
    }
    // The buffer is emptied even after a failure, so its bytes are dropped rather than written
    // later.
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    return m_error == 0;
}

OutputBuffer::int_type OutputBuffer::overflow(int_type c)
{
    if (!drain()) {
        return traits_type::eof();
    }
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int OutputBuffer::sync()
{
    return drain() ? 0 : -1;
}

bool flushOutput(std::ostream& out, std::ostream& err)
{
    // Marks a stream whose failure has been reported, so that it is reported once.
    static const int kReported = std::ios_base::xalloc();
    // A stream already reported returns false at once, without a second message.
    if (out.iword(kReported) != 0) {
        return false;
    }
    const bool wasGood = out.good();
    errno = 0;
    out.flush();
    const int flushError = errno;
    if (out.good()) {
        return true;
    }
    out.iword(kReported) = 1;
    const auto* own = dynamic_cast<const OutputBuffer*>(out.rdbuf());
    // errno explains the failure only if the stream was good before this flush; otherwise the
    // message carries no reason.
    const int error = own != nullptr ? own->error() : wasGood ? flushError : 0;
    err << "veltrask-cli: cannot write the standard output"
        << (error != 0 ? ": " + std::generic_category().message(error) : std::string()) << '\n';
    return false;
}

} // namespace veltrask::cli
