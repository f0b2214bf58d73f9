#include "api/session.h"

#include "api/ping.h"
#include "platform/json.h"
#include "server/replies.h"

namespace dv {

namespace {

// Reads text members of a JSON object body; false when it is none.
bool decodeBody(const std::string& body, const FieldDecoder& fields) {
    auto v = parseJson(body);
    return v && fields.decode(*v);
}

// POST only, and from no web page but this program's own: a browser names
// the page's origin in "Origin" on every POST; the hand-off client sends none.
bool fromProgram(const Request& req, Reply& rep, bool pageMayAsk) {
    if (req.method != "POST") {
        textError(rep, 405, "method not allowed");
        rep.setHeader("Allow", "POST");
        return false;
    }
    const std::string origin = req.header("Origin");
    if (!origin.empty() && !(pageMayAsk && origin == "http://" + req.header("Host"))) {
        textError(rep, 403, "forbidden");
        return false;
    }
    return true;
}

void noStore(Reply& rep) { rep.setHeader("Cache-Control", "no-store"); }

}  // namespace

OneTimeCodes& windowCodes() {
    static OneTimeCodes c(session::codeLife, session::outstanding);
    return c;
}

Handler helloHandler() {
    return [](const Request& req, Reply& rep) {
        if (!fromProgram(req, rep, false)) return;
        std::string nonce;
        if (!decodeBody(req.body, FieldDecoder().text("nonce", nonce)) || !isTokenForm(nonce)) {
            textError(rep, 400, "bad");
            return;
        }
        if (!req.connectionSecret) {
            textError(rep, 500, "no connection");
            return;
        }
        // The challenge belongs to this connection alone: a flood of hellos
        // on other connections cannot push it out or answer it.
        const std::string challenge = newToken();
        {
            std::lock_guard lk(req.connectionSecret->mu);
            req.connectionSecret->value = challenge;
            req.connectionSecret->expires = std::chrono::steady_clock::now() + session::challengeLife;
        }
        jsonOut(rep, Json{{"proof", instanceProof(accessToken, nonce)}, {"challenge", challenge}});
        noStore(rep);
    };
}

Handler handoffHandler() {
    return [](const Request& req, Reply& rep) {
        if (!fromProgram(req, rep, false)) return;
        std::string challenge, proof;
        if (!decodeBody(req.body, FieldDecoder().text("challenge", challenge).text("proof", proof))) {
            textError(rep, 400, "bad");
            return;
        }
        // The challenge is spent whatever the proof: one guess per challenge.
        bool fresh = false;
        if (req.connectionSecret) {
            std::lock_guard lk(req.connectionSecret->mu);
            fresh = !req.connectionSecret->value.empty() && std::chrono::steady_clock::now() < req.connectionSecret->expires &&
                    constantTimeEqual(challenge, req.connectionSecret->value);
            req.connectionSecret->value.clear();
        }
        if (!fresh || !constantTimeEqual(proof, handoffProof(accessToken, challenge))) {
            textError(rep, 403, "forbidden");
            return;
        }
        const bool open = pingState().with([](PingClock& c) {
            const auto now = std::chrono::steady_clock::now();
            c.lastPing = now;
            c.pinged = true;
            return pageAlive(c, now);
        });
        // "page": a page is open already, so that a start that can only open
        // a tab of the default browser opens no second one.
        jsonOut(rep, Json{{"code", windowCodes().issue()}, {"page", open}});
        noStore(rep);
    };
}

Handler sessionHandler() {
    return [](const Request& req, Reply& rep) {
        if (!fromProgram(req, rep, true)) return;
        std::string code;
        if (!decodeBody(req.body, FieldDecoder().text("code", code))) {
            textError(rep, 400, "bad");
            return;
        }
        if (!windowCodes().redeem(code)) {
            textError(rep, 403, "forbidden");
            return;
        }
        jsonOut(rep, Json{{"token", accessToken}});
        noStore(rep);
    };
}

}  // namespace dv
