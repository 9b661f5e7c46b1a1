// Creates the control on the headless face from the installed headers and
// libraries, and prints what each library answers: the Filter (control),
// a Para's round trip (settings) and the MD5 of FILE (digest, OpenSSL).
// Usage: control_user FILE
#include <cstdio>
#include <string>

#include "control/uc_ftpupload.h"
#include "digest/mhashfile.h"
#include "platform/codepage.h"
#include "face/headless/headless_face.h"
#include "settings/common.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  ovix::HeadlessFace face;
  ovix::UC_FtpUpload control(face);
  std::printf("Filter %s\n", ovix::ToUtf8(control.Filter()).c_str());
  control.SetPara(ovix::EncodePara(u"127.0.0.1#2121#user#pw#媒体"));
  std::printf("Para %s\n", ovix::ToUtf8(control.Para()).c_str());
  const std::string path = argv[1];
  std::printf("MD5 %s\n",
              ovix::ToUtf8(ovix::HashFile(std::u16string(path.begin(), path.end()), ovix::kCalgMd5))
                  .c_str());
  return 0;
}
