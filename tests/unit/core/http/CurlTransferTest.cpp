/*
 * Checks that an exception thrown by a transfer's observer comes back in the result's error
 * instead of escaping performTransfer. libcurl is C code that calls back into C++, so an exception
 * must be caught before it would unwind through the library.
 */
#include "core/http/CurlTransfer.h"

#include "support/TestHttpsServer.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace halcyon {
namespace {

// An observer whose owner fails while the transfer runs (a full disk, no memory, a progress
// report that throws).
class FailingObserver final : public TransferObserver {
public:
    explicit FailingObserver(bool inResponse)
        : inResponse_(inResponse)
    {}
    bool response(long, const HttpHeaders&) override
    {
        // Chooses the place of failure: here, or later in data once the response has been
        // accepted.
        if (inResponse_)
            throw std::runtime_error("observer failed");
        return true;
    }
    bool data(std::string_view) override { throw std::runtime_error("observer failed"); }

private:
    bool inResponse_;
};

TEST(CurlTransferTest, WhatTheObserverThrowsIsTheTransfersErrorAndCrossesNoCallback)
{
    test::TestHttpsServer server;
    server.serveFile("/body", std::string(300000, 'b'));
    server.serveFile("/empty", std::string());
    struct Case {
        const char* path;
        bool inResponse;
    };
    // The empty body is paired with a failing response only, since without body bytes there is
    // nothing to make data throw.
    for (const Case& c : {Case{"/body", true}, Case{"/body", false}, Case{"/empty", true}}) {
        SCOPED_TRACE(std::string(c.path) + (c.inResponse ? " response" : " data"));
        HttpRequest request;
        request.url = server.url(c.path);
        FailingObserver observer(c.inResponse);
        TransferResult result;
        ASSERT_NO_THROW(result = performTransfer(request, test::trustingTestServers(), std::nullopt,
                                                 observer, {}));
        ASSERT_TRUE(result.error);
        try {
            // Rethrowing shows that the original type and message survived, not just that some
            // error was set.
            std::rethrow_exception(result.error);
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "observer failed");
        } catch (...) {
            ADD_FAILURE() << "another error";
        }
    }
}

} // namespace
} // namespace halcyon
