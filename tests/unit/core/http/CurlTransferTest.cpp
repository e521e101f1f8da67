/*
 * Runs performTransfer against a local HTTPS server and checks that a failure comes back inside
 * the TransferResult. One test makes the observer throw while the transfer runs; the other has the
 * server send so slowly that the stall limit decides the outcome. Each case uses its own observer,
 * so nothing carries over from the case before.
 */
#include "core/http/CurlTransfer.h"

#include "support/TestHttpsServer.h"
#include "unit/core/http/HttpTestSupport.h"

#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>

namespace halcyon {
namespace {

// An observer whose owner fails while the transfer runs (a full disk, no memory, a progress
// report that throws).
class FailingObserver final : public TransferObserver {
public:
    // Chooses the call that throws: true fails in response, false accepts the response and fails
    // at the first bytes of the body.
    explicit FailingObserver(bool inResponse)
        : inResponse_(inResponse)
    {}
    bool response(long, const HttpHeaders&) override
    {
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
    // The empty file shows that response is called even when no body follows. It has no data case,
    // as there would be no bytes to fail on.
    for (const Case& c : {Case{"/body", true}, Case{"/body", false}, Case{"/empty", true}}) {
        SCOPED_TRACE(std::string(c.path) + (c.inResponse ? " response" : " data"));
        HttpRequest request;
        request.url = server.url(c.path);
        FailingObserver observer(c.inResponse);
        TransferResult result;
        // libcurl is C code, and an exception must not unwind through its frames. It has to be
        // held until the transfer is over and handed back in the result.
        ASSERT_NO_THROW(result = performTransfer(request, test::trustingTestServers(), std::nullopt,
                                                 observer, {}));
        ASSERT_TRUE(result.error);
        try {
            // Rethrowing shows that the observer's own exception arrives, with its type and text
            // intact.
            std::rethrow_exception(result.error);
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "observer failed");
        } catch (...) {
            ADD_FAILURE() << "another error";
        }
    }
}

// Keeps the body.
class Collector final : public TransferObserver {
public:
    bool response(long, const HttpHeaders&) override { return true; }
    bool data(std::string_view bytes) override
    {
        body.append(bytes);
        return true;
    }
    std::string body;
};

TEST(CurlTransferTest, ALineThatMovesFewerThanTheStallBytesWithinTheRequestTimeoutStalls)
{
    test::TestHttpsServer server;
    server.serveFile("/drip", std::string(40, 'd'));
    // A byte every 10 ms: never 100 ms without a byte, but far from 1 KiB in 100 ms.
    server.setFault("/drip", {.dripEvery = std::chrono::milliseconds(10)});
    struct Case {
        std::int64_t stallBytes;
        bool completes;
    };
    // The 40 bytes take about 400 ms, well past the 100 ms timeout, so the first case also shows
    // that the timeout does not limit the whole transfer. About 10 bytes arrive in each 100 ms:
    // enough for a limit of 1, too few for 1024.
    for (const Case& c : {Case{1, true}, Case{1024, false}}) {
        SCOPED_TRACE(c.stallBytes);
        HttpRequest request;
        request.url = server.url("/drip");
        HttpSessionConfiguration configuration = test::trustingTestServers();
        configuration.requestTimeout = std::chrono::milliseconds(100);
        configuration.stallBytes = c.stallBytes;
        Collector collector;

        const TransferResult result =
            performTransfer(request, configuration, std::nullopt, collector, {});

        EXPECT_EQ(result.error == nullptr, c.completes);
        if (c.completes)
            EXPECT_EQ(collector.body, std::string(40, 'd'));
        else
            EXPECT_EQ(test::httpCodeOf(result.error), test::urlCode(UrlErrorCode::timedOut));
    }
}

} // namespace
} // namespace halcyon
