// The per-render state the bands of one UV render share, held by the processor of that render.
//
// UVSharedWrites<Frame, Rows> computes a whole-frame result once, for passes whose bands then only
// write: bands arriving during the computation hand their rows to the computing band and return.
// A frame that the bands compute together is published to it instead, and the bands then share
// its rows out.
//
// UVFrameSlot is the processor's one holder of such state: the first band of a render makes it,
// the others find it, and the processor lets it go when the render ends (and before the next one
// begins), so nothing outlives the render or crosses into another.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <vector>

// Frame-once sharing for a pass whose bands, once the frame is there, only write rows.
// The first band computes the frame and then writes its rows together with those of every band
// that arrived while it was computing: those bands hand their rows over and return at once. Bands
// that come when the frame is ready put their rows, in pieces of a few rows, into a list that they
// share, and write pieces from it until none is left, so a band whose rows are quickly written
// helps with the rest. No band sleeps waiting for another, and the writing is shared out however
// the bands fall on the host's threads and however unevenly the work lies in the rows.
//
// Rows are cut with two functions found for the Rows type: uvRowsOf(rows, y1, y2) gives its rows
// [y1, y2), uvWithRows(rows, y1, y2) the same rows object over rows [y1, y2) only.
//
// band(mine, prepare, compute, write): prepare() is the band's own work owed before its rows are
// written (done before anything else); compute(frame) makes the frame; write(frame, rows, count)
// writes the listed bands' rows. When compute throws, the exception leaves that band (its rows are
// not written) and the rows handed over wait for the next band to arrive, which computes again.
template <typename Frame, typename Rows>
class UVSharedWrites {
public:
    template <typename Prepare, typename Compute, typename Write>
    void band(const Rows& mine, Prepare&& prepare, Compute&& compute, Write&& write)
    {
        prepare();
        size_t own = 0;  // where this band's rows sit in the list while it computes
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (state_ == State::Ready) {
                // Into the list the bands share, in pieces; then pieces are written until none
                // is left, whichever band's they are.
                int y1 = 0, y2 = 0;
                uvRowsOf(mine, y1, y2);
                for (int y = y1; y < y2; y += kPieceRows)
                    pieces_.push_back(uvWithRows(mine, y, std::min(y + kPieceRows, y2)));
                for (;;) {
                    if (nextPiece_ == pieces_.size())
                        return;
                    const Rows piece = pieces_[nextPiece_++];
                    lock.unlock();
                    write(static_cast<const Frame&>(frame_), &piece, size_t(1));
                    lock.lock();
                }
            }
            own = pending_.size();
            pending_.push_back(mine);
            if (state_ == State::Busy)
                return;  // the computing band writes them
            state_ = State::Busy;
        }
        const std::vector<Rows> rows = computeBusy(compute, own);
        write(static_cast<const Frame&>(frame_), rows.data(), rows.size());
    }

    // For bands that compute the frame together before any of them writes: the frame to fill, and
    // publish() once it is complete (by every band that took part; the first makes it ready).
    Frame& building() { return frame_; }
    void publish()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == State::Empty)
            state_ = State::Ready;
    }

private:
    // Computes the frame (the state is Busy, set by the caller) and makes it Ready, answering the
    // rows handed over meanwhile. When compute throws, the frame goes back to empty and the
    // caller's own rows (at `own` in the list) leave the list.
    template <typename Compute>
    std::vector<Rows> computeBusy(Compute& compute, size_t own)
    {
        try {
            compute(frame_);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            frame_ = Frame{};
            state_ = State::Empty;
            pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(own));
            throw;
        }
        std::vector<Rows> rows;
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = State::Ready;
        rows.swap(pending_);
        return rows;
    }

    enum class State { Empty, Busy, Ready };
    static constexpr int kPieceRows = 8;
    std::mutex mutex_;
    State state_ = State::Empty;
    Frame frame_;
    std::vector<Rows> pending_;  // bands' rows handed over while the frame is computed
    std::vector<Rows> pieces_;   // rows of bands that came once the frame was ready, in pieces
    size_t nextPiece_ = 0;       // the first piece no band has taken
};

class UVFrameSlot {
public:
    // The render's shared state of type S, made by the first caller. A caller asking for another
    // type (another mode or pixel variant through the same processor) starts afresh.
    template <typename S>
    std::shared_ptr<S> get()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!state_ || type_ != &typeid(S)) {
            state_ = std::make_shared<S>();
            type_ = &typeid(S);
        }
        return std::static_pointer_cast<S>(state_);
    }
    // Lets the state go (bands still holding it keep it until they finish).
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_.reset();
        type_ = nullptr;
    }
    bool held() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_ != nullptr;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<void> state_;
    const std::type_info* type_ = nullptr;
};
