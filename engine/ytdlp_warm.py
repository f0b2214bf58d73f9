"""The start of an analysis run that waits for its link (see warm_run.h),
for a yt-dlp that is a Python zip application. The program runs it as

    PYTHON -c "<this file>" ZIPAPP ARGUMENTS...

and it then behaves as "ZIPAPP ARGUMENTS..." would, with one difference:
until the link arrives on standard input, it does the work that yt-dlp
does with any link no site claims (a file, a manifest, an unknown page):

- it compiles the pattern of every site's link: yt-dlp tries a link
  against each site in turn and compiles each pattern on first use, well
  over a thousand of them for such a link (about 0.4 s);
- it imports every site's own module: on a page no site claims, yt-dlp
  asks each of them for videos embedded in it (about 0.4 s more).

It stops as soon as the link is there, so that a link that arrives early,
of a site near the head of the list, does not wait for work it does not
need. This costs about 30 MiB while the run waits.

Nothing else happens earlier than in a plain run: no configuration or
option is read here, and yt-dlp's own start reads them all as it always
does. An engine that knows "--no-plugin-dirs" loads plugins only once it
has read its options; should one ever load them with the sites, they stay
off here as the option would keep them off, through YTDLP_NO_PLUGINS for an
engine that honours it, and only while this work is done.
"""
import sys

# As when the zip runs itself: the zip first on the search path, and never
# the working folder that "-c" puts there.
if sys.path and sys.path[0] == '':
    del sys.path[0]
sys.path.insert(0, sys.argv[1])
del sys.argv[0]

import os
import select

import yt_dlp


def link_arrived():
    return bool(select.select([sys.stdin], [], [], 0)[0])


def head_start():
    from yt_dlp.extractor import gen_extractor_classes

    sites = list(gen_extractor_classes())
    for step in (lambda site: site.suitable(''), lambda site: site.real_class):
        for i, site in enumerate(sites):
            if i % 64 == 0 and link_arrived():
                return
            try:
                step(site)
            except Exception:
                pass


no_plugins = '--no-plugin-dirs' in sys.argv and 'YTDLP_NO_PLUGINS' not in os.environ
if no_plugins:
    os.environ['YTDLP_NO_PLUGINS'] = '1'
try:
    head_start()
except Exception:
    # Another yt-dlp than the one this was written for: it then starts as
    # a plain run would, without the head start.
    pass
if no_plugins:
    del os.environ['YTDLP_NO_PLUGINS']

yt_dlp.main()
