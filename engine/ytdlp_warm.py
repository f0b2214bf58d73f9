"""The start of an analysis run that waits for its link (see warm_run.h),
for a yt-dlp that is a Python zip application. The program runs it as

    PYTHON -c "<this file>" ZIPAPP ARGUMENTS...

and it then behaves as "ZIPAPP ARGUMENTS..." would, with one difference:
before yt-dlp reads its link from standard input, the pattern of every
site's link is compiled. yt-dlp tries a link against each site in turn,
compiling each site's pattern on first use, so a link of a site late in
that order, or of none (a file, a manifest, an unknown page), first
compiles well over a thousand of them: about 0.4 s of each such analysis,
done here while the user is still choosing a link.

Nothing else happens earlier than in a plain run. Asking whether a link
fits a site imports only the list of sites, which yt-dlp loads first thing
after its options anyway; no configuration or option is read here. An
engine that knows "--no-plugin-dirs" loads plugins only once it has read
its options; should one ever load them with the list of sites, they stay
off here as the option would keep them off, through YTDLP_NO_PLUGINS for an
engine that honours it, and only while the patterns are compiled.
"""
import sys

# As when the zip runs itself: the zip first on the search path, and never
# the working folder that "-c" puts there.
if sys.path and sys.path[0] == '':
    del sys.path[0]
sys.path.insert(0, sys.argv[1])
del sys.argv[0]

import os

import yt_dlp

no_plugins = '--no-plugin-dirs' in sys.argv and 'YTDLP_NO_PLUGINS' not in os.environ
if no_plugins:
    os.environ['YTDLP_NO_PLUGINS'] = '1'
try:
    from yt_dlp.extractor import gen_extractor_classes

    for site in gen_extractor_classes():
        try:
            site.suitable('')
        except Exception:
            pass
except Exception:
    # Another yt-dlp than the one this was written for: it then starts as
    # a plain run would, without the head start.
    pass
if no_plugins:
    del os.environ['YTDLP_NO_PLUGINS']

yt_dlp.main()
