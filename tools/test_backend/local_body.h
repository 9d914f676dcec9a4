#pragma once
// The misbehaving replies of /api/local/* (TEST_BACKEND_LOCAL_BODY).
#include <httplib.h>

#include <optional>
#include <string>

namespace test_backend {

enum class LocalBody { normal, big, truncate, drip, flood };

// nullopt for a name that is not one of the modes.
std::optional<LocalBody> parse_local_body(const std::string& name);

// Answers the request as the mode says; `reply` is the JSON text a normal answer carries.
void answer_local(LocalBody mode, const httplib::Request& req, httplib::Response& res,
                  const std::string& reply, int status);

}  // namespace test_backend
