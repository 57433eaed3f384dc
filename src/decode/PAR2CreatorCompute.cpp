// SPDX-License-Identifier: MIT
// PAR2Creator: the background computation and the writing of the files.
//
// Each input slice is read once: it is hashed and, in batches, multiplied
// into every recovery buffer. The result equals reading the input once per
// recovery slice, without the repeated reads.
#include "PAR2Creator.h"

#include "GF16Region.h"
#include "PAR2CreatorLayout.h"
#include "PAR2MD5.h"
#include "PAR2Math.h"
#include "PAR2Repairer.h"

#include "Log.h"
#include "NBUploadFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kBatchSlices = 16;
constexpr size_t kChunkBytes = 16 * 1024;

class OutputWriter {
public:
    explicit OutputWriter(const std::string& path)
        : m_fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
        if (m_fd >= 0)
            fchmod(m_fd, 0644);
    }
    ~OutputWriter() {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool ok() const { return m_fd >= 0 && m_ok; }
    int64_t position() const { return m_position; }
    void write(const uint8_t* data, size_t n) {
        while (m_ok && n > 0) {
            const ssize_t w = ::write(m_fd, data, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                m_ok = false;
                return;
            }
            data += w;
            n -= static_cast<size_t>(w);
            m_position += w;
        }
    }
    void write(const std::vector<uint8_t>& data) { write(data.data(), data.size()); }
    bool finish() {
        const bool closed = m_fd >= 0 && close(m_fd) == 0;
        m_fd = -1;
        return closed && m_ok;
    }

private:
    int m_fd;
    bool m_ok = true;
    int64_t m_position = 0;
};

} // namespace

unsigned PAR2Creator::threadCount() const {
    if (m_threadCount > 0)
        return m_threadCount;
    return std::max(1u, std::thread::hardware_concurrency());
}

void PAR2Creator::setProgress(float percent) {
    m_progress.store(percent);
    for (const auto& file : uploadFiles())
        file->setParProgress(percent);
}

bool PAR2Creator::runWithObserver(Callback callback, MainThreadDispatcher dispatcher) {
    if (m_started || m_outputFiles.empty())
        return false;
    m_started = true;
    m_callback = std::move(callback);
    m_dispatcher = std::move(dispatcher);
    m_isRunning.store(true);
    m_thread = std::thread([this] {
        sched_param none{};
        sched_setscheduler(0, SCHED_IDLE, &none);
        buildRecoveryData();
    });
    return true;
}

void PAR2Creator::wait() {
    if (m_thread.joinable())
        m_thread.join();
}

void PAR2Creator::removeOutputFiles() const {
    for (const auto& file : m_outputFiles)
        unlink((m_outputPath + "/" + file->name).c_str());
}

void PAR2Creator::buildRecoveryData() {
    m_isRunning.store(true);
    bool ok = true;
    for (const auto& file : m_outputFiles) {
        if (!PAR2Repairer::isSafeFileName(file->name)) {
            fail("the set's name is not a plain file name");
            ok = false;
            break;
        }
    }
    ok = ok && setupInputSlices();
    if (ok) {
        setupOutputSlices();
        try {
            for (auto& slice : m_outputSlices)
                slice->outputBuffer.assign(static_cast<size_t>(m_sliceSizeBytes), 0);
        } catch (const std::bad_alloc&) {
            fail("not enough memory for the recovery slices");
            ok = false;
        }
    }
    ok = ok && hashAndMultiply();
    if (ok && !isCancelled()) {
        for (auto& file : m_inputFiles) {
            file->descriptionPacket = descriptionPacketForFile(*file);
            file->checksumPacket = checksumPacketForFile(*file);
        }
        ok = completeOutputFiles();
    }
    for (auto& slice : m_outputSlices) {
        slice->outputBuffer.clear();
        slice->outputBuffer.shrink_to_fit();
    }
    // A cancelled or failed set leaves nothing behind.
    if (!ok || isCancelled())
        removeOutputFiles();
    if (m_callback) {
        if (m_dispatcher)
            m_dispatcher([this] { m_callback(*this); });
        else
            m_callback(*this);
    }
    m_isRunning.store(false);
}

bool PAR2Creator::hashAndMultiply() {
    par2::buildLogTables();
    const auto constants = par2::makeConstants(static_cast<int>(m_inputSlices.size()));
    const size_t B = static_cast<size_t>(m_sliceSizeBytes);
    const size_t R = m_outputSlices.size();
    const double pairs = static_cast<double>(m_inputSlices.size()) * static_cast<double>(R);
    std::vector<std::vector<uint8_t>> batch;
    std::vector<const PAR2InputSlice*> batchSlices;
    std::vector<uint16_t> coefficients;
    size_t done = 0;
    const unsigned threads = threadCount();

    auto flush = [&] {
        const size_t n = batchSlices.size();
        if (n == 0 || R == 0) {
            batchSlices.clear();
            return;
        }
        setProgress(pairs > 0 ? static_cast<float>(static_cast<double>(done) * R * 100.0 / pairs) : 0);
        coefficients.assign(R * n, 0);
        for (size_t r = 0; r < R; ++r)
            for (size_t s = 0; s < n; ++s)
                coefficients[r * n + s] =
                    par2::gfPower(constants[static_cast<size_t>(batchSlices[s]->slicenum)],
                                  static_cast<uint32_t>(m_outputSlices[r]->exponent));
        par2::parallelFor(R, threads, [&](size_t rBegin, size_t rEnd) {
            for (size_t off = 0; off < B; off += kChunkBytes) {
                const size_t len = std::min(kChunkBytes, B - off);
                for (size_t r = rBegin; r < rEnd; ++r) {
                    uint8_t* out = m_outputSlices[r]->outputBuffer.data() + off;
                    for (size_t s = 0; s < n; ++s)
                        par2::mulAddRegion(out, batch[s].data() + off, len, coefficients[r * n + s]);
                }
            }
        });
        done += n;
        batchSlices.clear();
    };

    try {
        batch.assign(std::min(kBatchSlices, std::max<size_t>(m_inputSlices.size(), 1)),
                     std::vector<uint8_t>(B));
    } catch (const std::bad_alloc&) {
        fail("not enough memory for the input slices");
        return false;
    }
    for (PAR2InputFile* file : m_sortedFiles) {
        if (isCancelled())
            return true;
        PAR2MD5 fileMD5;
        int fd = -1;
        if (file->size > 0) {
            fd = open(file->path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                fail(
                    platform::formatString("couldn't open %s: %s", file->path.c_str(), std::strerror(errno)));
                return false;
            }
            posix_fadvise(fd, file->offset, file->size, POSIX_FADV_SEQUENTIAL);
        }
        for (PAR2InputSlice* slice : file->slices) {
            if (isCancelled())
                break;
            std::vector<uint8_t>& buffer = batch[batchSlices.size()];
            size_t got = 0;
            const size_t want = static_cast<size_t>(slice->length);
            while (got < want) {
                const ssize_t n =
                    pread(fd, buffer.data() + got, want - got,
                          static_cast<off_t>(file->offset + slice->offset + static_cast<int64_t>(got)));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
            }
            if (got != want) {
                platform::logf("-[PAR2Creator buildRecoveryData]: read failed");
                close(fd);
                fail(platform::formatString("couldn't read %s", file->path.c_str()));
                return false;
            }
            std::memset(buffer.data() + want, 0, B - want);
            slice->crc = par2::crc32(buffer.data(), B);
            slice->hash = PAR2MD5::compute(buffer.data(), B);
            fileMD5.update(buffer.data(), want);
            batchSlices.push_back(slice);
            if (batchSlices.size() == batch.size())
                flush();
        }
        if (fd >= 0)
            close(fd);
        file->hash = fileMD5.finish();
    }
    flush();
    return true;
}

bool PAR2Creator::completeOutputFiles() {
    const std::vector<uint8_t> creator = creatorPacket();
    for (const auto& output : m_outputFiles) {
        if (isCancelled())
            return true;
        const std::string path = m_outputPath + "/" + output->name;
        OutputWriter writer(path);
        if (output->sliceCount == 0) {
            for (const auto& file : m_inputFiles) {
                writer.write(file->descriptionPacket);
                writer.write(file->checksumPacket);
            }
            writer.write(m_mainPacket);
            writer.write(creator);
            if (writer.position() != output->size)
                platform::conditionFailed("wrong file size for par2 file");
        } else {
            const auto layout =
                PAR2CreatorLayout::criticalPackets(output->sliceCount, static_cast<int>(m_inputFiles.size()));
            for (size_t k = 0; k < output->slices.size(); ++k) {
                const PAR2OutputSlice& slice = *output->slices[k];
                std::vector<uint8_t> body;
                body.reserve(4 + slice.outputBuffer.size());
                for (int i = 0; i < 4; ++i)
                    body.push_back(static_cast<uint8_t>(static_cast<uint32_t>(slice.exponent) >> (8 * i)));
                body.insert(body.end(), slice.outputBuffer.begin(), slice.outputBuffer.end());
                writer.write(dataForPacket(body, "RecvSlic"));
                for (int item : layout[k]) {
                    if (item < 0) {
                        writer.write(m_mainPacket);
                    } else {
                        writer.write(m_inputFiles[static_cast<size_t>(item)]->descriptionPacket);
                        writer.write(m_inputFiles[static_cast<size_t>(item)]->checksumPacket);
                    }
                }
            }
            writer.write(creator);
            if (writer.position() != output->size)
                platform::conditionFailed("wrong file size for par2 vol file");
        }
        if (!writer.finish()) {
            fail(platform::formatString("couldn't write %s: %s", path.c_str(), std::strerror(errno)));
            return false;
        }
    }
    return true;
}
