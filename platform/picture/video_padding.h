// The bytes of a raw video buffer outside its picture: the ends of rows up to the stride, the
// rows a plane has beyond the picture (an odd height), and a few bytes after the last plane.
// Encoders read some of them: jpegenc hands libjpeg whole 8-pixel blocks straight from the
// planes, so the last block of each row reads past the picture's width (and past the end of
// the buffer on the last row). Left as malloc gave them, they made the last columns of clips
// at widths that are not a multiple of 16 differ from run to run, and an uncompressed clip
// carried leftover heap bytes in its row padding. Zeroed, the same pictures give the same clip.
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstddef>

// Bytes after the buffer's size that an encoder may read; zero in the buffers made here.
inline constexpr size_t kVideoTailBytes = 64;

// A buffer of the layout's size, with kVideoTailBytes zero bytes after it in its memory.
GstBuffer* NewVideoBuffer(const GstVideoInfo& info);
// Zeroes every byte of the buffer (mapped writable) outside the layout's picture.
void ClearVideoPadding(GstBuffer* buffer, const GstVideoInfo& info);
// True when every byte outside the picture, and kVideoTailBytes after the buffer, is zero.
bool VideoPaddingIsClear(GstBuffer* buffer, const GstVideoInfo& info);
// On the pad's buffers (raw video of that layout, which the caller knows: the pad's current
// caps are not always set yet when the first buffer passes): one whose bytes outside the
// picture are not all zero is replaced by a copy of its picture in a buffer of NewVideoBuffer
// with them zeroed.
void CleanVideoPaddingOn(GstPad* pad, const GstVideoInfo& layout);
