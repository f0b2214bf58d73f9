-- wrk script: every request carries the program's access token, taken from
-- the environment variable DV_TOKEN (empty for the floor server, which
-- ignores headers).
wrk.headers["X-DV"] = os.getenv("DV_TOKEN") or ""
