// fileurl: the local path that a file:// URL names. Desktop players publish
// the location of the playing track as a URL, and playlists name tracks so;
// the player's pipe answers with a path and the tools open one, byte for
// byte as the file system names the file.
#pragma once

#include <string>
#include <string_view>

// The absolute path that a file URL names on this machine, every %XX escape
// decoded to its byte: "file:///music/Blue%20Rain.mp3" and
// "file://localhost/music/Blue%20Rain.mp3" both give "/music/Blue Rain.mp3".
// The scheme and the host "localhost" may be in any letter case; everything
// after the host is the path ('?' and '#' included), and a '%' that two hex
// digits do not follow stays as it is. Empty for any other URL (a stream such
// as http://...), for a file URL of another host, and for one that decodes to
// a NUL byte.
[[nodiscard]] std::string localPathOfUrl(std::string_view url);
