// SPDX-License-Identifier: MIT
// Base of every item of the transfer queue: row id, name, path, error text,
// progress and run flags. Items are shared by identity (std::shared_ptr), so
// there is no copying. The main thread creates and arranges items; the one
// operation working on a file writes its fields from a worker thread, so every
// field is an atomic or guarded by the item's lock; texts are returned as copies.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class NBTransferObject {
public:
    NBTransferObject() = default;
    virtual ~NBTransferObject() = default;
    NBTransferObject(const NBTransferObject&) = delete;
    NBTransferObject& operator=(const NBTransferObject&) = delete;

    int32_t rowid() const { return m_rowid.load(); }
    void setRowid(int32_t rowid) { m_rowid.store(rowid); }
    std::string name() const;
    void setName(std::string name);
    std::string path() const;
    void setPath(std::string path);
    // No value means no error.
    virtual std::optional<std::string> error() const;
    void setError(std::optional<std::string> error);
    float progress() const { return m_progress.load(); }
    void setProgress(float progress) { m_progress.store(progress); }
    virtual bool isRunning() const { return m_isRunning.load(); }
    void setIsRunning(bool running) { m_isRunning.store(running); }
    virtual bool isFinished() const { return m_isFinished.load(); }
    virtual void setIsFinished(bool finished) { m_isFinished.store(finished); }
    virtual bool isPaused() const { return m_isPaused.load(); }
    void setIsPaused(bool paused) { m_isPaused.store(paused); }
    bool isCancelled() const { return m_isCancelled.load(); }
    void setIsCancelled(bool cancelled) { m_isCancelled.store(cancelled); }
    bool includeInProgress() const { return m_includeInProgress.load(); }
    void setIncludeInProgress(bool include) { m_includeInProgress.store(include); }

    virtual int64_t bytesTotal() const = 0;
    virtual void setBytesTotal(int64_t bytes) = 0;
    virtual int64_t bytesTransferred() const = 0;
    virtual void setBytesTransferred(int64_t bytes) = 0;
    virtual double transferRate() const = 0;
    virtual void setTransferRate(double bytesPerSecond) = 0;

    // Told after an observed key ("listFiles") changed; called on the thread that changed it.
    using ChangeObserver = std::function<void(NBTransferObject&, std::string_view key, bool willChange)>;
    void setChangeObserver(ChangeObserver observer);

protected:
    void notifyChange(std::string_view key, bool willChange);
    bool ownErrorIsSet() const;
    std::optional<std::string> ownError() const;

private:
    mutable std::mutex m_lock;
    std::string m_name;
    std::string m_path;
    std::optional<std::string> m_error;
    ChangeObserver m_observer;
    std::atomic<int32_t> m_rowid{0};
    std::atomic<float> m_progress{0};
    std::atomic<bool> m_isRunning{false};
    std::atomic<bool> m_isFinished{false};
    std::atomic<bool> m_isPaused{false};
    std::atomic<bool> m_isCancelled{false};
    std::atomic<bool> m_includeInProgress{true};
};
