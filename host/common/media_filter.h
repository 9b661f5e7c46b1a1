// The filter that the containers assign when their user gives none: the
// common audio, video and image types, in the dialog's "description|patterns"
// form. The control matches an extension anywhere in this text.
#pragma once

#include <string_view>

namespace ovix {

inline constexpr std::u16string_view kDefaultMediaFilter =
    u"媒体文件|*.mp3;*.wav;*.wma;*.aac;*.m4a;*.flac;*.ogg;*.ape;*.mid;"
    u"*.mp4;*.m4v;*.avi;*.wmv;*.asf;*.mov;*.mkv;*.flv;*.f4v;*.mpg;*.mpeg;*.vob;*.ts;*.rm;*.rmvb;*.3gp;*.webm;"
    u"*.jpg;*.jpeg;*.png;*.gif;*.bmp;*.tif;*.tiff;*.webp"
    u"|音频文件|*.mp3;*.wav;*.wma;*.aac;*.m4a;*.flac;*.ogg;*.ape;*.mid"
    u"|视频文件|*.mp4;*.m4v;*.avi;*.wmv;*.asf;*.mov;*.mkv;*.flv;*.f4v;*.mpg;*.mpeg;*.vob;*.ts;*.rm;*.rmvb;*.3gp;*.webm"
    u"|图片文件|*.jpg;*.jpeg;*.png;*.gif;*.bmp;*.tif;*.tiff;*.webp";

}  // namespace ovix
