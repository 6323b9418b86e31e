"""pluk_harness: what every end-to-end and hostile case shares: a session of
the real pluk in its own Xvfb (session), the one command line of every
driver (driver), the sheets and checks the suites share (sheets) and the
process helpers of the hostile cases (hostile)."""
