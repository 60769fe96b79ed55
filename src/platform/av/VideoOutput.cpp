/*
 * Hands a player's drawn frames to a viewer by item time, through a shared state that holds a weak
 * link to the item, the pixel format wanted and the serial of the last frame copied. Each method
 * takes the player lock only to read the item's frame for a time, and any pixel conversion happens
 * after it is let go.
 */
#include "platform/av/VideoOutput.h"

#include "platform/av/PlayerState.h"

VideoOutput::VideoOutput(QImage::Format pixelFormat) : m_state(std::make_shared<OutputState>()) {
    m_state->format = pixelFormat;
}

VideoOutput::~VideoOutput() = default;

std::optional<double> VideoOutput::itemTime(double hostTime) const {
    std::shared_ptr<ItemState> item; // released after the lock
    std::lock_guard lock(playerLock());
    item = m_state->item.lock();
    if (!item || !item->player)
        return std::nullopt;
    return item->player->itemTimeAt(hostTime);
}

bool VideoOutput::hasNewFrame(double itemTime) const {
    std::shared_ptr<ItemState> item;
    std::lock_guard lock(playerLock());
    item = m_state->item.lock();
    if (!item)
        return false;
    const BufferedFrame *frame = item->frameShown(item->frameIndex(itemTime));
    // Only copyFrame moves lastSerial, so asking again without copying keeps answering true.
    return frame && frame->serial != m_state->lastSerial;
}

std::optional<VideoOutput::Frame> VideoOutput::copyFrame(double itemTime) {
    std::shared_ptr<ItemState> item;
    Frame copy;
    {
        std::lock_guard lock(playerLock());
        item = m_state->item.lock();
        if (!item)
            return std::nullopt;
        const BufferedFrame *frame = item->frameShown(item->frameIndex(itemTime));
        if (!frame)
            return std::nullopt;
        m_state->lastSerial = frame->serial;
        copy.buffer = frame->buffer;
        copy.itemTime = frame->time;
    }
    // The conversion runs after the lock is released so it does not hold up the player, and it
    // changes only this copy's image.
    const QImage::Format format = m_state->format;
    if (format != QImage::Format_Invalid && !copy.buffer.image.isNull() &&
        copy.buffer.image.format() != format)
        copy.buffer.image = copy.buffer.image.convertToFormat(format);
    return copy;
}
