/*
 * Maps a status number to a fixed phrase through one switch; each phrase is a string literal, so
 * the pointer stays valid and is never freed.
 */
#include "shell/functions/http_reason.h"

namespace ulvetra::shell::functions {

const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 416:
      return "Range Not Satisfiable";
    default:
      return "Internal Server Error";
  }
}

}  // namespace ulvetra::shell::functions
