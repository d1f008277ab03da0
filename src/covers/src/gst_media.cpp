// Video frames and sound samples through GStreamer: the file's descriptor
// read by fdsrc, decodebin picking the decoder, appsink handing the decoded
// buffers over. Every wait is bounded; the process's wall-time limit is the
// last word.

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/gstvideodecoder.h>
#include <gst/video/video.h>
#include <malloc.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "media.hpp"

namespace kvo::covers {

namespace {

constexpr GstClockTime kWait = 10 * GST_SECOND;
// Positions tried for a video's frame: a tenth of the way in, then on.
constexpr int kFramePositions = 9;
constexpr gint kSampleRate = 8000;

struct Unref {
    void operator()(gpointer p) const { gst_object_unref(p); }
};
struct SampleUnref {
    void operator()(GstSample* s) const { gst_sample_unref(s); }
};
using Element = std::unique_ptr<GstElement, Unref>;
using Sample = std::unique_ptr<GstSample, SampleUnref>;

void ensure_gst() {
    static const bool ready = [] {
        // A sound's or a video's large blocks (frames, sample buffers) mapped
        // on their own and handed back when freed, at a fixed bound: by
        // default the bound rises to the size of the largest block freed,
        // and the next blocks of that size then stay in the heap after use
        // (about 1 MiB more at the peak of a video). Not for a PDF, whose
        // renderer takes and frees large blocks over and over: mapping each
        // afresh costs it more time than the heap it keeps.
        ::mallopt(M_MMAP_THRESHOLD, 128 << 10);
        gst_init(nullptr, nullptr);
        return true;
    }();
    (void)ready;
}

struct StopAndUnref {
    void operator()(GstElement* e) const {
        gst_element_set_state(e, GST_STATE_NULL);
        gst_object_unref(e);
    }
};

// The pipeline and its parts; stopped (NULL state) when let go.
struct Pipeline {
    std::unique_ptr<GstElement, StopAndUnref> pipeline;
    GstElement* sink = nullptr;     // owned by the pipeline
    GstElement* convert = nullptr;  // the first element after decodebin
};

// decodebin goes on past a stream's compressed form only for the kind of
// stream wanted: the other stays undecoded, its pad left unlinked.
gboolean keep_decoding(GstElement*, GstPad*, GstCaps* caps, gpointer wanted) {
    const GstStructure* s = gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    if (!s) return TRUE;
    const char* name = gst_structure_get_name(s);
    const char* other = std::strcmp(static_cast<const char*>(wanted), "video/") == 0 ? "audio/" : "video/";
    return !g_str_has_prefix(name, other);
}

// Every segment a video decoder is given is marked as key frames only: it
// decodes the key frame it is given and hands it on at once, where it would
// otherwise decode the frames after it too before letting the first go (the
// frames a B-frame stream reorders). The frames wanted are all key frames.
GstPadProbeReturn key_frames_only(GstPad*, GstPadProbeInfo* info, gpointer) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT) return GST_PAD_PROBE_OK;
    const GstSegment* given = nullptr;
    gst_event_parse_segment(event, &given);
    if (given->flags & GST_SEGMENT_FLAG_TRICKMODE_KEY_UNITS) return GST_PAD_PROBE_OK;
    GstSegment segment;
    gst_segment_copy_into(given, &segment);
    segment.flags = static_cast<GstSegmentFlags>(segment.flags | GST_SEGMENT_FLAG_TRICKMODE_KEY_UNITS);
    GstEvent* marked = gst_event_new_segment(&segment);
    gst_event_set_seqnum(marked, gst_event_get_seqnum(event));
    gst_event_unref(event);
    GST_PAD_PROBE_INFO_DATA(info) = marked;
    return GST_PAD_PROBE_OK;
}

// The decoders decodebin picks, set up for one frame at a time: one thread
// (a frame-threaded decoder holds a frame per thread before it lets one go,
// and a frame's worth of memory with each), frames decoded into the
// decoder's own buffers rather than a pool of full-size ones downstream
// (less memory at the peak), and key frames only.
void element_added(GstBin*, GstBin*, GstElement* element, gpointer) {
    GObjectClass* type = G_OBJECT_GET_CLASS(element);
    if (g_object_class_find_property(type, "max-threads")) g_object_set(element, "max-threads", 1, nullptr);
    if (g_object_class_find_property(type, "direct-rendering")) g_object_set(element, "direct-rendering", FALSE, nullptr);
    if (GST_IS_VIDEO_DECODER(element)) {
        std::unique_ptr<GstPad, Unref> pad(gst_element_get_static_pad(element, "sink"));
        if (pad) gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, key_frames_only, nullptr, nullptr);
    }
}

Result<Pipeline> build(int fd, const char* description, const char* wanted) {
    ensure_gst();
    if (::lseek(fd, 0, SEEK_SET) < 0) return fail(std::string("read: ") + std::strerror(errno));
    GError* error = nullptr;
    Pipeline p;
    p.pipeline.reset(gst_parse_launch(description, &error));
    if (!p.pipeline || error) {
        const std::string text = error ? error->message : "no pipeline";
        g_clear_error(&error);
        return fail("media: " + text);
    }
    Element src(gst_bin_get_by_name(GST_BIN(p.pipeline.get()), "src"));
    Element sink(gst_bin_get_by_name(GST_BIN(p.pipeline.get()), "sink"));
    Element convert(gst_bin_get_by_name(GST_BIN(p.pipeline.get()), "convert"));
    Element decode(gst_bin_get_by_name(GST_BIN(p.pipeline.get()), "decode"));
    if (!src || !sink || !convert || !decode) return fail("media: incomplete pipeline");
    g_signal_connect(decode.get(), "autoplug-continue", G_CALLBACK(keep_decoding), const_cast<char*>(wanted));
    g_signal_connect(p.pipeline.get(), "deep-element-added", G_CALLBACK(element_added), nullptr);
    g_object_set(src.get(), "fd", fd, nullptr);
    p.sink = sink.get();
    p.convert = convert.get();
    return p;
}

// The bus's error, if one was posted.
std::string bus_error(GstElement* pipeline) {
    std::unique_ptr<GstBus, Unref> bus(gst_element_get_bus(pipeline));
    while (GstMessage* message = gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR)) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        std::string text = error ? error->message : "decoding failed";
        g_clear_error(&error);
        gst_message_unref(message);
        return text;
    }
    return "decoding failed";
}

bool linked(GstElement* element) {
    std::unique_ptr<GstPad, Unref> pad(gst_element_get_static_pad(element, "sink"));
    return pad && gst_pad_is_linked(pad.get());
}

// Prerolls the pipeline; a failure says whether the wanted stream is absent.
Result<void> preroll(Pipeline& p) {
    GstStateChangeReturn change = gst_element_set_state(p.pipeline.get(), GST_STATE_PAUSED);
    if (change != GST_STATE_CHANGE_FAILURE)
        change = gst_element_get_state(p.pipeline.get(), nullptr, nullptr, kWait);
    if (change == GST_STATE_CHANGE_SUCCESS || change == GST_STATE_CHANGE_NO_PREROLL) return {};
    const bool absent = !linked(p.convert);
    if (change == GST_STATE_CHANGE_ASYNC) return fail(absent ? "no stream to decode" : "media: timed out", absent);
    return fail(absent ? std::string("no stream to decode") : "media: " + bus_error(p.pipeline.get()), absent);
}

std::optional<gint64> duration(GstElement* pipeline) {
    gint64 d = 0;
    if (gst_element_query_duration(pipeline, GST_FORMAT_TIME, &d) && d > 0) return d;
    return std::nullopt;
}

Result<codec::Image> frame_image(GstSample* sample) {
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) return fail("video: unreadable frame format");
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoFrame frame;
    if (!buffer || !gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) return fail("video: unreadable frame");
    const codec::Size size{static_cast<std::uint32_t>(GST_VIDEO_INFO_WIDTH(&info)),
                           static_cast<std::uint32_t>(GST_VIDEO_INFO_HEIGHT(&info))};
    codec::Image image = codec::Image::allocate(size, 3);
    const auto* data = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const auto stride = static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
    for (std::uint32_t y = 0; y < size.height; ++y) std::memcpy(image.row(y), data + stride * y, image.stride());
    gst_video_frame_unmap(&frame);
    return image;
}

}  // namespace

Result<codec::Image> video_frame(int fd) {
    auto p = KVO_TRY(build(fd,
                           "fdsrc name=src ! decodebin name=decode ! videoscale name=convert ! "
                           "video/x-raw,width=[1,768],height=[1,768],pixel-aspect-ratio=1/1 ! videoconvert ! "
                           "video/x-raw,format=RGB ! "
                           "appsink name=sink sync=false max-buffers=1",
                           "video/"));
    if (auto ready = preroll(p); !ready) {
        if (ready.error().code) return fail("no video stream", kNoVideoStream);
        return std::unexpected(ready.error());
    }
    const auto length = duration(p.pipeline.get());
    FramePicker picker(length ? kFramePositions : 1);
    std::optional<codec::Image> best;
    for (int i = 0; !picker.done(); ++i) {
        // Key frames only: each position costs one decoded frame.
        if (length && !gst_element_seek_simple(p.pipeline.get(), GST_FORMAT_TIME,
                                               static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT |
                                                                         GST_SEEK_FLAG_TRICKMODE_KEY_UNITS),
                                               *length * (i + 1) / (kFramePositions + 1)))
            break;
        if (gst_element_get_state(p.pipeline.get(), nullptr, nullptr, kWait) == GST_STATE_CHANGE_FAILURE) break;
        Sample sample(gst_app_sink_try_pull_preroll(GST_APP_SINK(p.sink), kWait));
        if (!sample) break;
        auto image = frame_image(sample.get());
        if (!image) return std::unexpected(image.error());
        picker.offer(frame_stats(*image));
        if (picker.chosen() == picker.seen() - 1) best = std::move(*image);
    }
    if (!best) return fail("video: no frame could be decoded");
    return std::move(*best);
}

bool update_media_registry() {
    return gst_init_check(nullptr, nullptr, nullptr);
}

Result<std::vector<std::uint8_t>> video_cover(int fd, const std::string&) {
    auto frame = video_frame(fd);
    if (!frame) return std::unexpected(frame.error());
    return cover_of_image(std::move(*frame));
}

Result<std::vector<float>> sound_sample(int fd) {
    const std::string description =
        "fdsrc name=src ! decodebin name=decode ! audioconvert name=convert ! audioresample ! "
        "audio/x-raw,format=F32LE,channels=1,rate=" +
        std::to_string(kSampleRate) + " ! appsink name=sink sync=false";
    auto p = KVO_TRY(build(fd, description.c_str(), "audio/"));
    if (auto ready = preroll(p); !ready) {
        if (ready.error().code) return fail("no sound stream");
        return std::unexpected(ready.error());
    }
    if (const auto length = duration(p.pipeline.get()); length && *length > 2 * GST_SECOND) {
        (void)gst_element_seek_simple(p.pipeline.get(), GST_FORMAT_TIME,
                                      static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                                      *length / 10);
        (void)gst_element_get_state(p.pipeline.get(), nullptr, nullptr, kWait);
    }
    if (gst_element_set_state(p.pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return fail("sound: " + bus_error(p.pipeline.get()));
    std::vector<float> samples;
    // About a second, whatever the length of the sound.
    while (samples.size() < static_cast<std::size_t>(kSampleRate)) {
        Sample sample(gst_app_sink_try_pull_sample(GST_APP_SINK(p.sink), kWait));
        if (!sample) break;
        GstBuffer* buffer = gst_sample_get_buffer(sample.get());
        GstMapInfo map;
        if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) break;
        const auto* data = reinterpret_cast<const float*>(map.data);
        const std::size_t n = std::min(map.size / sizeof(float), kSampleRate - samples.size());
        samples.insert(samples.end(), data, data + n);
        gst_buffer_unmap(buffer, &map);
    }
    if (samples.empty()) return fail("sound: no sample could be decoded");
    return samples;
}

}  // namespace kvo::covers
