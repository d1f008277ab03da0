// A sound file's cover: its embedded picture through TagLib (ID3v2 APIC
// frames in MP3 and WAV, FLAC and Vorbis comment pictures, MP4 "covr"
// items; the front cover when there is one, else the first picture), or
// else its waveform.

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/tfilestream.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>
#include <unistd.h>

#include <memory>

#include "media.hpp"

namespace kvo::covers {

namespace {

// The bytes are copied out so the result outlives the TagLib file and stream, which are locals of
// embedded_picture.
std::vector<std::uint8_t> bytes_of(const TagLib::ByteVector& v) {
    return {reinterpret_cast<const std::uint8_t*>(v.data()), reinterpret_cast<const std::uint8_t*>(v.data()) + v.size()};
}

std::optional<std::vector<std::uint8_t>> from_id3(TagLib::ID3v2::Tag* tag) {
    if (!tag) return std::nullopt;
    const auto& frames = tag->frameListMap()["APIC"];
    const TagLib::ID3v2::AttachedPictureFrame* chosen = nullptr;
    for (auto* frame : frames) {
        auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
        if (!picture || picture->picture().isEmpty()) continue;
        // The first non-empty picture is kept until a front cover turns up, and the loop stops at
        // the first front cover: pictures [back, front, front] yield the first front.
        if (!chosen || picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) chosen = picture;
        if (picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) break;
    }
    if (!chosen) return std::nullopt;
    return bytes_of(chosen->picture());
}

// The same choice as from_id3 over FLAC pictures; null entries and empty data are skipped.
std::optional<std::vector<std::uint8_t>> from_list(const TagLib::List<TagLib::FLAC::Picture*>& pictures) {
    const TagLib::FLAC::Picture* chosen = nullptr;
    for (auto* picture : pictures) {
        if (!picture || picture->data().isEmpty()) continue;
        if (!chosen || picture->type() == TagLib::FLAC::Picture::FrontCover) chosen = picture;
        if (picture->type() == TagLib::FLAC::Picture::FrontCover) break;
    }
    if (!chosen) return std::nullopt;
    return bytes_of(chosen->data());
}

std::optional<std::vector<std::uint8_t>> from_xiph(TagLib::Ogg::XiphComment* comment) {
    if (!comment) return std::nullopt;
    return from_list(comment->pictureList());
}

}  // namespace

std::optional<std::vector<std::uint8_t>> embedded_picture(int fd) {
    // TagLib's stream takes the descriptor it is given as its own.
    const int own = ::dup(fd);
    if (own < 0) return std::nullopt;
    ::lseek(own, 0, SEEK_SET);
    // true opens the stream read-only.
    TagLib::FileStream stream(own, true);
    if (!stream.isOpen()) return std::nullopt;
    // false: audio properties are not read, only tags.
    TagLib::FileRef ref(&stream, false);
    TagLib::File* file = ref.file();
    // An unrecognised or unreadable file gives nullopt, so audio_cover falls back to the waveform.
    if (!file || !file->isValid()) return std::nullopt;
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) return from_id3(mpeg->ID3v2Tag());
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) return from_id3(wav->ID3v2Tag());
    // FLAC's own picture blocks are preferred, and an ID3v2 tag is consulted only when they have
    // no picture.
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
        if (auto found = from_list(flac->pictureList())) return found;
        return from_id3(flac->ID3v2Tag());
    }
    if (auto* vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file)) return from_xiph(vorbis->tag());
    if (auto* opus = dynamic_cast<TagLib::Ogg::Opus::File*>(file)) return from_xiph(opus->tag());
    if (auto* oggflac = dynamic_cast<TagLib::Ogg::FLAC::File*>(file)) return from_xiph(oggflac->tag());
    if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
        auto* tag = mp4->tag();
        if (!tag || !tag->contains("covr")) return std::nullopt;
        // MP4 cover art is taken in stored order, the first non-empty item winning; no front-cover
        // type is consulted here.
        const auto art = tag->item("covr").toCoverArtList();
        for (const auto& cover : art)
            if (!cover.data().isEmpty()) return bytes_of(cover.data());
    }
    // Any other TagLib file type has no picture read.
    return std::nullopt;
}

Result<std::vector<std::uint8_t>> audio_cover(int fd, const std::string&) {
    // The picture the file carries, when it carries one that decodes;
    // otherwise its waveform.
    std::string picture_problem;
    if (auto picture = embedded_picture(fd)) {
        auto jpeg = picture_cover(*picture);
        if (jpeg) return jpeg;
        // A picture that fails to decode matters only if the waveform also fails, when its reason
        // prefixes the message: "embedded picture: <reason>; <sampling reason>".
        picture_problem = "embedded picture: " + jpeg.error().message + "; ";
    }
    auto samples = sound_sample(fd);
    if (!samples) return fail(picture_problem + samples.error().message);
    return cover_of_image(draw_waveform(*samples));
}

}  // namespace kvo::covers
