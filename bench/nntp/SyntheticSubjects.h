// SPDX-License-Identifier: MIT
// The subjects of the overview benchmarks: a mix like a binary group, with
// multipart yEnc posts, picture series, replies and encoded words.
#pragma once

#include <cstdint>
#include <string>

inline std::string syntheticSubject(int64_t n) {
    std::string subject;
    switch (n % 4) {
    case 0:
        subject = "[" + std::to_string(n % 50) + "/50] - \"release" + std::to_string(n / 5000) + ".part" +
                  std::to_string(n % 50) + ".rar\" yEnc (" + std::to_string(n % 97 + 1) + "/97)";
        break;
    case 1:
        subject = "holiday" + std::to_string(n / 1000) + ".jpg (" + std::to_string(n % 20 + 1) + "/20)";
        break;
    case 2:
        subject = "Re: question number " + std::to_string(n / 3);
        break;
    default:
        subject = "=?UTF-8?B?w6lsw6h2ZQ==?= post " + std::to_string(n);
        break;
    }
    return subject;
}
