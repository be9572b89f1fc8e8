// SPDX-License-Identifier: MIT
// Hostile PNG files made in the test, written straight to disk: chunks, and image data deflated as it goes.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace veltrask::testing {

/// Writes a PNG file chunk by chunk.
class PngFileWriter {
public:
    explicit PngFileWriter(const std::filesystem::path& path) : m_out(path, std::ios::binary)
    {
        static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        m_out.write(reinterpret_cast<const char*>(kSignature), sizeof kSignature);
    }

    void chunk(const char (&type)[5], std::span<const std::uint8_t> data)
    {
        std::array<std::uint8_t, 4> field{};
        putBigEndian(field, static_cast<std::uint32_t>(data.size()));
        m_out.write(reinterpret_cast<const char*>(field.data()), 4);
        m_out.write(type, 4);
        m_out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
        if (!data.empty()) {
            crc = crc32_z(crc, data.data(), data.size()); // zlib gives 0 for no buffer at all
        }
        putBigEndian(field, static_cast<std::uint32_t>(crc));
        m_out.write(reinterpret_cast<const char*>(field.data()), 4);
    }

    void header(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth, std::uint8_t colourType)
    {
        std::array<std::uint8_t, 13> data{};
        putBigEndian(std::span(data).first<4>(), width);
        putBigEndian(std::span(data).subspan<4, 4>(), height);
        data[8] = bitDepth;
        data[9] = colourType;
        chunk("IHDR", data);
    }

    /// The image data: `produce` is called with a sink for the zlib stream's bytes, cut here
    /// into IDAT chunks of at most 1 MiB.
    void imageData(const std::function<void(const std::function<void(std::span<const std::uint8_t>)>&)>& produce)
    {
        std::vector<std::uint8_t> pending;
        produce([&](std::span<const std::uint8_t> bytes) {
            pending.insert(pending.end(), bytes.begin(), bytes.end());
            while (pending.size() >= kIdatBytes) {
                chunk("IDAT", std::span(pending).first(kIdatBytes));
                pending.erase(pending.begin(), pending.begin() + kIdatBytes);
            }
        });
        if (!pending.empty()) {
            chunk("IDAT", pending);
        }
    }

    void end() { chunk("IEND", {}); }

private:
    static constexpr std::size_t kIdatBytes = std::size_t{1} << 20;

    static void putBigEndian(std::span<std::uint8_t, 4> at, std::uint32_t value)
    {
        at[0] = static_cast<std::uint8_t>(value >> 24);
        at[1] = static_cast<std::uint8_t>(value >> 16);
        at[2] = static_cast<std::uint8_t>(value >> 8);
        at[3] = static_cast<std::uint8_t>(value);
    }

    std::ofstream m_out;
};

/// A zlib stream made piece by piece, its output handed to `sink`.
class Deflater {
public:
    using Sink = std::function<void(std::span<const std::uint8_t>)>;

    Deflater(const Sink& sink, int level) : m_sink(sink) { deflateInit(&m_stream, level); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater() { deflateEnd(&m_stream); }

    /// Compresses `bytes`; Z_NO_FLUSH, Z_FULL_FLUSH or Z_FINISH.
    void add(std::span<const std::uint8_t> bytes, int flush)
    {
        m_stream.next_in = const_cast<Bytef*>(bytes.data());
        m_stream.avail_in = static_cast<uInt>(bytes.size());
        std::array<std::uint8_t, 65536> out{};
        do {
            m_stream.next_out = out.data();
            m_stream.avail_out = static_cast<uInt>(out.size());
            deflate(&m_stream, flush);
            m_sink(std::span(out).first(out.size() - m_stream.avail_out));
        } while (m_stream.avail_out == 0 || m_stream.avail_in > 0);
    }

private:
    Sink m_sink;
    z_stream m_stream{};
};

} // namespace veltrask::testing
