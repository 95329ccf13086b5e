#!/usr/bin/env python3
"""Draws the country flags atlas and its sprite sheet.

    python3 assets/ui/flags/make_flags.py

writes ../flags.png (cells of 50 x 38 pixels, 20 a row, each holding a 48 x 36
flag at (1, 1), transparent between cells, in the order of CODES) and
../flags.rcss (one sprite "flag-" + code per cell). The build does not run it;
both outputs are committed.

Each flag is one design line: drawing steps separated by "|", each a word and
its arguments. Coordinates are fractions of the flag (x of the width, y of the
height). Colours are palette letters or #rrggbb.
  h C C C [w w w]    horizontal stripes top to bottom (optional weights)
  v C C C [w w w]    vertical stripes hoist to fly
  nordic C [C2]      Nordic cross (C2 inside it)
  cross C [t]        centred plain cross of thickness t (of the height)
  saltire C [t]      diagonal cross
  rect C x0 y0 x1 y1 filled rectangle
  disc C x y r       filled disc (r of the height)
  ring C x y r       ring of small dots (r of the height)
  star C x y r       five-pointed star (r of the height)
  tri C d            triangle from the hoist reaching d of the width
  chev C d y0 y1     triangle from the hoist over the band y0..y1
  diag C t [up]      band from the lower hoist to the upper fly (or the other)
  lowtri C           triangle under the diagonal from the lower hoist
  vee C              the two sides outside a V from the top corners to the foot's middle
  diamond C          a lozenge touching near the four edges
  diag2 C            a Y-shaped pall from the hoist corners
  uj x0 y0 x1 y1     the Union Jack, drawn simply, in that box
"""
import math
import os
import struct
import zlib

CODES = ("ad ae af ag ai al am ao aq ar as at au aw ax az ba bb bd be bf bg bh bi bj bl bm bn bo bq br bs bt bv bw "
         "by bz ca cc cd cf cg ch ci ck cl cm cn co cp cr cu cv cw cx cy cz de dg dj dk dm do dz ec ee eg eh er es "
         "et eu fi fj fk fm fo fr ga gb gd ge gf gg gh gi gl gm gn gp gq gr gs gt gu gw gy hk hm hn hr ht hu ic id "
         "ie il im in io iq ir is it je jm jo jp ke kg kh ki km kn kp kr kw ky kz la lb lc li lk lr ls lt lu lv ly "
         "ma mc md me mf mg mh mk ml mm mn mo mp mq mr ms mt mu mv mw mx my mz na nc ne nf ng ni nl no np nr nu nz "
         "om pa pc pe pf pg ph pk pl pm pn pr ps pt pw py qa re ro rs ru rw sa sb sc sd se sg sh si sj sk sl sm sn "
         "so sr ss st sv sx sy sz tc td tf tg th tj tk tl tm tn to tr tt tv tw tz ua ug um un us uy uz va vc ve vg "
         "vi vn vu wf ws xk xx ye yt za zm zw").split()

PAL = {
    "R": (206, 17, 38), "W": (255, 255, 255), "B": (0, 56, 168), "N": (1, 33, 105), "G": (0, 122, 61),
    "Y": (252, 209, 22), "K": (0, 0, 0), "L": (108, 172, 228), "O": (255, 130, 0), "M": (128, 0, 32),
    "D": (0, 82, 147), "E": (160, 160, 160), "S": (230, 230, 230), "P": (0, 150, 200), "T": (0, 158, 96),
}

UK = "N | uj 0 0 1 1"
UKB = "N | uj 0 0 .5 .5 | star W .73 .55 .12"  # blue ensign with a hint of the badge
FR = "v B W R"
D = {
    "ad": "v B Y R 1 1 1 | disc O .5 .5 .14",
    "ae": "h G W K | rect R 0 0 .25 1",
    "af": "v K R G | disc W .5 .5 .16",
    "ag": "h K B W 4 2 3 | disc Y .5 .36 .1 | vee R",
    "ai": UKB,
    "al": "R | disc K .5 .5 .28",
    "am": "h R B O",
    "ao": "h R K | disc Y .5 .5 .14",
    "aq": "#3a7dce | disc W .5 .5 .28",
    "ar": "h L W L | disc Y .5 .5 .1",
    "as": "N | tri W 1 | chev R .92 .12 .88 | disc #8a5a2b .66 .5 .12",
    "at": "h R W R",
    "au": "N | uj 0 0 .5 .5 | star W .25 .75 .12 | star W .75 .25 .07 | star W .82 .5 .07 | star W .75 .8 .07 | star W .66 .45 .06",
    "aw": "L | h L Y L Y L 12 1 1 1 3 | star R .15 .2 .1",
    "ax": "L | nordic Y R",
    "az": "h P R G | disc W .5 .5 .14 | disc R .53 .5 .12",
    "ba": "B | tri Y .6 | star W .2 .1 .05 | star W .3 .3 .05 | star W .4 .5 .05 | star W .5 .7 .05",
    "bb": "v B Y B | rect K .47 .3 .53 .75",
    "bd": "G | disc R .45 .5 .3",
    "be": "v K Y R",
    "bf": "h R G | star Y .5 .5 .18",
    "bg": "h W G R",
    "bh": "R | v W R 1 3",
    "bi": "R | saltire W .16 | disc W .5 .5 .25 | star R .5 .45 .06",
    "bj": "v G Y 2 3 | rect R .4 .5 1 1",
    "bl": FR,
    "bm": "R | uj 0 0 .5 .5 | disc W .75 .5 .14",
    "bn": "Y | diag W .2 | diag K .1 1 | disc R .5 .5 .14",
    "bo": "h R Y G",
    "bq": "W | tri B .9 | lowtri B | disc R .25 .3 .1",
    "br": "G | diamond Y | disc N .5 .5 .23",
    "bs": "h L Y L | tri K .45",
    "bt": "Y | lowtri O | disc W .5 .5 .14",
    "bv": "R | nordic W B",
    "bw": "h L W K W L 9 1 4 1 9",
    "by": "h R G 2 1 | rect W 0 0 .1 1 | rect R .03 0 .07 1",
    "bz": "h R N R 1 8 1 | disc W .5 .5 .25",
    "ca": "v R W R 1 2 1 | star R .5 .5 .2",
    "cc": "G | disc Y .3 .5 .16 | star Y .75 .3 .08",
    "cd": "L | diag Y .3 | diag R .2 | star Y .18 .22 .12",
    "cf": "h B W G Y | rect R .42 0 .58 1 | star Y .15 .15 .1",
    "cg": "G | lowtri R | diag Y .25 1",
    "ch": "R | rect W .43 .2 .57 .8 | rect W .32 .4 .68 .6",
    "ci": "v O W G",
    "ck": UKB,
    "cl": "h W R | rect B 0 0 .33 .5 | star W .16 .25 .14",
    "cm": "v G R Y | star Y .5 .5 .14",
    "cn": "R | star Y .18 .28 .18 | star Y .36 .12 .05 | star Y .42 .24 .05 | star Y .42 .4 .05 | star Y .36 .52 .05",
    "co": "h Y B R 2 1 1",
    "cp": FR,
    "cr": "h B W R W B 1 1 2 1 1",
    "cu": "h B W B W B | tri R .45 | star W .15 .5 .12",
    "cv": "B | h B W R W B 6 1 1 1 3 | ring Y .38 .6 .2",
    "cw": "B | h B Y B 10 1 3 | star W .15 .15 .08 | star W .25 .3 .1",
    "cx": "B | lowtri G | disc Y .5 .5 .16 | star W .2 .3 .08",
    "cy": "W | disc #d57800 .5 .45 .16 | rect G .4 .7 .6 .75",
    "cz": "h W R | tri B .5",
    "de": "h K R Y",
    "dg": UKB,
    "dj": "h L G | tri W .5 | star R .17 .5 .1",
    "dk": "R | nordic W",
    "dm": "G | cross Y .12 | cross K .04 | cross W .02 | disc R .5 .5 .22",
    "do": "B | rect R .56 0 1 .44 | rect R 0 .56 .44 1 | cross W .12",
    "dz": "v G W | disc R .5 .5 .22 | disc W .55 .5 .18 | star R .58 .5 .1",
    "ec": "h Y B R 2 1 1 | disc #8a5a2b .5 .5 .12",
    "ee": "h B K W",
    "eg": "h R W K | disc Y .5 .5 .1",
    "eh": "h K W G | tri R .35 | disc R .55 .5 .12",
    "er": "h G B | tri R 1 | disc Y .25 .5 .14",
    "es": "h R Y R 1 2 1 | disc R .3 .5 .1",
    "et": "h G Y R | disc B .5 .5 .22 | star Y .5 .5 .14",
    "eu": "#003399 | ring Y .5 .5 .3",
    "fi": "W | nordic B",
    "fj": "L | uj 0 0 .5 .5 | disc W .75 .5 .18 | rect R .68 .33 .82 .42",
    "fk": UKB,
    "fm": "L | star W .5 .2 .1 | star W .5 .8 .1 | star W .32 .5 .1 | star W .68 .5 .1",
    "fo": "W | nordic B R",
    "fr": FR,
    "ga": "h G Y B",
    "gb": UK,
    "gd": "R | rect Y .08 .11 .92 .89 | tri G 1 | lowtri Y | saltire Y 0 | disc R .5 .5 .12 | star Y .5 .5 .08",
    "ge": "W | cross R .2 | cross R .06",
    "gf": "h G Y | diag Y 0 | lowtri Y | star R .5 .5 .14",
    "gg": "W | cross R .2 | cross Y .06",
    "gh": "h R Y G | star K .5 .5 .14",
    "gi": "h W R 2 1 | rect R .4 .2 .6 .62",
    "gl": "h W R | disc R .38 .5 .3 | rect W .08 .2 .38 .5 | rect R .38 .2 .68 .5",
    "gm": "h R W B W G 6 1 4 1 6",
    "gn": "v R Y G",
    "gp": FR,
    "gq": "h G W R | tri B .25 | disc E .5 .5 .1",
    "gr": "h B W B W B W B W B | rect B 0 0 .37 .56 | cross W .12 .37 .56",
    "gs": UKB,
    "gt": "v L W L | disc G .5 .5 .14",
    "gu": "N | rect R 0 0 1 .06 | rect R 0 .94 1 1 | rect R 0 0 .05 1 | rect R .95 0 1 1 | disc L .5 .5 .2",
    "gw": "h Y G | rect R 0 0 .33 1 | star K .16 .5 .12",
    "gy": "G | tri W 1 | tri Y .92 | tri K .5 | tri R .44",
    "hk": "#de2910 | star W .5 .5 .3",
    "hm": UKB,
    "hn": "h B W B | star B .5 .5 .08 | star B .35 .4 .06 | star B .65 .4 .06 | star B .35 .6 .06 | star B .65 .6 .06",
    "hr": "h R W B | rect R .42 .3 .58 .66 | rect W .46 .36 .5 .44 | rect W .5 .44 .54 .52",
    "ht": "h B R | rect W .38 .35 .62 .65",
    "hu": "h R W G",
    "ic": "v W B Y",
    "id": "h R W",
    "ie": "v G W O",
    "il": "W | rect B 0 .1 1 .22 | rect B 0 .78 1 .9 | star B .5 .5 .18",
    "im": "R | disc W .5 .5 .16",
    "in": "h O W G | ring N .5 .5 .12 | disc N .5 .5 .03",
    "io": "W | h W B W B W B W B W B | uj 0 0 .5 .5",
    "iq": "h R W K | rect G .4 .45 .6 .55",
    "ir": "h G W R | disc R .5 .5 .12",
    "is": "B | nordic W R",
    "it": "v G W R",
    "je": "W | saltire R .12 | disc R .5 .2 .1",
    "jm": "G | tri K .45 | saltire Y .16",
    "jo": "h K W G | tri R .5 | star W .17 .5 .08",
    "jp": "W | disc #bc002d .5 .5 .3",
    "ke": "h K W R W G 6 1 6 1 6 | disc R .5 .5 .22 | rect K .44 .3 .56 .7",
    "kg": "R | disc Y .5 .5 .26 | disc R .5 .5 .16",
    "kh": "h B R B 1 2 1 | rect W .38 .38 .62 .66",
    "ki": "h R R B W B W 2 2 1 1 1 1 | disc Y .5 .45 .16",
    "km": "h Y W R B | tri G .45 | star W .15 .5 .08",
    "kn": "G | lowtri R | diag Y .35 | diag K .25 | star W .35 .62 .07 | star W .65 .38 .07",
    "kp": "h B W R W B 3 1 11 1 3 | disc W .35 .5 .2 | star R .35 .5 .16",
    "kr": "W | disc R .5 .42 .2 | disc B .5 .58 .16 | rect K .12 .2 .22 .3 | rect K .78 .7 .88 .8",
    "kw": "h G W R | tri K .3",
    "ky": UKB,
    "kz": "#00afca | disc Y .5 .45 .18 | rect Y .04 0 .1 1",
    "la": "h R B R 1 2 1 | disc W .5 .5 .2",
    "lb": "h R W R 1 2 1 | star G .5 .5 .2",
    "lc": "#66ccff | chev W .7 .2 .9 | chev K .6 .28 .9 | chev Y .5 .6 .9",
    "li": "h B R | disc Y .2 .25 .1",
    "lk": "Y | rect G .04 .06 .18 .94 | rect O .18 .06 .32 .94 | rect M .36 .06 .96 .94 | disc Y .66 .5 .14",
    "lr": "h R W R W R W R W R W R | rect B 0 0 .42 .55 | star W .21 .27 .16",
    "ls": "h B W G 3 4 3 | disc K .5 .5 .12",
    "lt": "h Y G R",
    "lu": "h R W L",
    "lv": "h #9e3039 W #9e3039 2 1 2",
    "ly": "h R K G 1 2 1 | disc W .46 .5 .14 | disc K .5 .5 .12 | star W .58 .5 .06",
    "ma": "#c1272d | star G .5 .5 .2",
    "mc": "h R W",
    "md": "v B Y R | disc #8a5a2b .5 .5 .14",
    "me": "#c40308 | rect Y .04 .06 .96 .94 | rect R .08 .12 .92 .88 | disc Y .5 .5 .2",
    "mf": FR,
    "mg": "h R G | rect W 0 0 .33 1",
    "mh": "B | diag O .12 | diag W .06 | star W .22 .28 .14",
    "mk": "R | saltire Y .14 | cross Y .14 | disc Y .5 .5 .2 | disc R .5 .5 .14 | disc Y .5 .5 .1",
    "ml": "v G Y R",
    "mm": "h Y G R | star W .5 .55 .3",
    "mn": "v R B R | rect Y .12 .2 .2 .8",
    "mo": "#00785e | disc W .5 .58 .14 | star Y .5 .3 .08",
    "mp": "B | disc W .5 .5 .26 | star W .5 .5 .16 | disc B .5 .5 .05",
    "mq": "h G K | tri R .35",
    "mr": "G | rect R 0 0 1 .15 | rect R 0 .85 1 1 | disc Y .5 .45 .2 | disc G .5 .38 .18 | star Y .5 .38 .08",
    "ms": UKB,
    "mt": "v W R | cross W 0 | rect E .08 .08 .2 .24",
    "mu": "h R B Y G",
    "mv": "R | rect G .25 .25 .75 .75 | disc W .52 .5 .14 | disc G .56 .5 .13",
    "mw": "h K R G | disc R .5 .18 .16",
    "mx": "v G W R | disc #8a5a2b .5 .5 .12",
    "my": "h R W R W R W R W R W R W R W | rect N 0 0 .5 .57 | disc Y .2 .28 .2 | disc N .24 .28 .17 | star Y .35 .28 .1",
    "mz": "h G W K W Y 6 1 6 1 6 | tri R .42 | star Y .15 .5 .1",
    "na": "G | lowtri B | diag W .35 1 | diag R .25 1 | star Y .2 .25 .1",
    "nc": "h B R G | disc Y .35 .5 .22",
    "ne": "h O W G | disc O .5 .5 .12",
    "nf": "v G W G | star G .5 .5 .2",
    "ng": "v G W G",
    "ni": "h B W B | disc Y .5 .5 .1",
    "nl": "h #ae1c28 W #21468b",
    "no": "R | nordic W B",
    "np": "W | tri #dc143c .85 | lowtri W | rect W .62 0 1 1 | tri N .8 | lowtri W | disc W .3 .35 .08",
    "nr": "N | rect Y 0 .45 1 .55 | star W .25 .75 .12",
    "nu": "Y | uj 0 0 .5 .5",
    "nz": "N | uj 0 0 .5 .5 | star R .75 .25 .07 | star R .82 .45 .07 | star R .68 .5 .07 | star R .75 .78 .08",
    "om": "h W R G | rect R 0 0 .28 1",
    "pa": "W | rect R .5 0 1 .5 | rect B 0 .5 .5 1 | star B .25 .25 .12 | star R .75 .75 .12",
    "pc": "W | disc #2b4fa3 .5 .5 .3",
    "pe": "v R W R",
    "pf": "h R W R 1 2 1 | disc Y .5 .5 .14",
    "pg": "R | lowtri K | star W .2 .75 .06 | star W .3 .62 .06 | star W .3 .88 .06 | disc Y .68 .35 .1",
    "ph": "h B R | tri W .5 | disc Y .16 .5 .08",
    "pk": "#01411c | rect W 0 0 .25 1 | disc W .62 .5 .26 | disc #01411c .66 .45 .23 | star W .72 .35 .08",
    "pl": "h W #dc143c",
    "pm": "B | rect Y 0 .6 1 .75 | rect W 0 .75 1 1 | rect R 0 0 .25 1",
    "pn": UKB,
    "pr": "h R W R W R | tri B .45 | star W .15 .5 .12",
    "ps": "h K W G | tri R .35",
    "pt": "v G R 2 3 | disc Y .4 .5 .2 | disc R .4 .5 .12",
    "pw": "#4aadd6 | disc Y .42 .5 .28",
    "py": "h R W B | disc Y .5 .5 .1",
    "qa": "M | rect W 0 0 .32 1",
    "re": FR,
    "ro": "v B Y R",
    "rs": "h R B W | disc R .36 .45 .14",
    "ru": "h W B R",
    "rw": "h #00a1de #00a1de Y G | disc Y .8 .25 .1",
    "sa": "#006c35 | rect W .2 .4 .8 .48 | rect W .2 .6 .8 .64",
    "sb": "B | lowtri G | diag Y .08 1 | star W .15 .2 .06 | star W .3 .2 .06 | star W .22 .32 .06",
    "sc": "R | tri B .35 | lowtri G | diag W 0 1",
    "sd": "h R W K | tri G .35",
    "se": "#006aa7 | nordic #fecc00",
    "sg": "h R W | disc W .22 .25 .16 | disc R .28 .25 .15",
    "sh": UKB,
    "si": "h W B R | disc B .3 .4 .14",
    "sj": "R | nordic W B",
    "sk": "h W B R | disc R .35 .5 .2 | cross W .04 .35 .45",
    "sl": "h G W B",
    "sm": "h W L | disc Y .5 .5 .14",
    "sn": "v G Y R | star G .5 .5 .14",
    "so": "#4189dd | star W .5 .5 .25",
    "sr": "h G W R W G 2 1 4 1 2 | star Y .5 .5 .18",
    "ss": "h K W R W G 6 1 6 1 6 | tri B .4 | star Y .13 .5 .1",
    "st": "h G Y G 2 3 2 | tri R .3 | star K .45 .5 .1 | star K .7 .5 .1",
    "sv": "h B W B | disc Y .5 .5 .1",
    "sx": "h R B | tri W .45 | disc Y .18 .5 .1",
    "sy": "h R W K | star G .38 .5 .1 | star G .62 .5 .1",
    "sz": "h B Y R Y B 3 1 6 1 3 | rect W .25 .42 .75 .58 | rect K .5 .42 .75 .58",
    "tc": UKB,
    "td": "v B Y R",
    "tf": "N | rect W 0 0 .33 .5 | rect R .22 0 .33 .5 | rect B 0 0 .11 .5 | star W .65 .6 .12",
    "tg": "h G Y G Y G | rect R 0 0 .4 .6 | star W .2 .3 .14",
    "th": "h #a51931 W #2d2a4a W #a51931 1 1 2 1 1",
    "tj": "h R W G 2 3 2 | disc Y .5 .5 .1",
    "tk": "N | lowtri Y | rect N 0 0 1 .7 | star W .2 .3 .08",
    "tl": "R | tri Y .5 | tri K .33 | star W .12 .5 .08",
    "tm": "G | rect M .15 0 .3 1 | disc W .42 .25 .1 | disc G .45 .25 .09",
    "tn": "#e70013 | disc W .5 .5 .25 | disc R .52 .5 .18 | disc W .56 .5 .15 | star R .55 .5 .1",
    "to": "R | rect W 0 0 .42 .5 | cross R .1 .21 .25",
    "tr": "#e30a17 | disc W .4 .5 .25 | disc R .45 .5 .2 | star W .6 .5 .1",
    "tt": "R | diag W .3 | diag K .2",
    "tv": "L | uj 0 0 .5 .5 | star Y .65 .7 .06 | star Y .8 .4 .06 | star Y .9 .2 .06 | star Y .7 .85 .06",
    "tw": "#fe0000 | rect #000095 0 0 .5 .5 | disc W .25 .25 .12",
    "tz": "G | lowtri L | diag Y .36 | diag K .26",
    "ua": "h #0057b7 #ffd700",
    "ug": "h K Y R K Y R | disc W .5 .5 .2",
    "um": "h R W R W R W R W R W R W R | rect N 0 0 .4 .54",
    "un": "#5b92e5 | disc W .5 .5 .26 | disc #5b92e5 .5 .5 .2 | disc W .5 .5 .14",
    "us": "h R W R W R W R W R W R W R | rect N 0 0 .4 .54",
    "uy": "h W B W B W B W B W | rect W 0 0 .4 .56 | disc Y .2 .28 .16",
    "uz": "h #0099b5 W #1eb53a 10 1 10 | rect R 0 .46 1 .54 | rect W 0 .46 1 .48 | rect W 0 .52 1 .54 | disc W .18 .22 .12 | disc #0099b5 .22 .22 .11",
    "va": "v Y W | disc Y .75 .5 .14",
    "vc": "v B Y G 1 2 1 | disc G .42 .45 .09 | disc G .58 .45 .09 | disc G .5 .62 .09",
    "ve": "h Y B R | ring W .5 .55 .22",
    "vg": UKB,
    "vi": "W | disc Y .5 .5 .22 | rect B .46 .3 .54 .6",
    "vn": "#da251d | star Y .5 .5 .3",
    "vu": "h R G | tri K .5 | chev Y .45 .4 .6 | disc Y .16 .5 .1",
    "wf": "R | rect W 0 0 .5 .5 | rect R .02 .02 .48 .48 | rect N 0 0 .16 .5 | rect R .32 0 .5 .5 | rect W .16 0 .32 .5",
    "ws": "R | rect N 0 0 .5 .5 | star W .25 .25 .1",
    "xk": "#244aa5 | disc #d0a650 .5 .55 .2 | star W .3 .2 .05 | star W .4 .14 .05 | star W .5 .12 .05 | star W .6 .14 .05 | star W .7 .2 .05",
    "xx": "#8c8c8c | rect #b4b4b4 .06 .08 .94 .92 | disc #8c8c8c .5 .5 .16 | disc #b4b4b4 .5 .5 .09",
    "ye": "h R W K",
    "yt": FR,
    "za": "h R W B 2 1 2 | diag2 G | tri Y .4 | tri K .3",
    "zm": "G | rect R .6 .35 .72 1 | rect K .72 .35 .84 1 | rect O .84 .35 1 1 | disc O .8 .2 .1",
    "zw": "h G Y R K R Y G | tri W .45 | tri K .42 | tri W .4 | star R .13 .5 .12",
}

W, H = 48, 36
CW, CH, COLS = 50, 38, 20


def colour(name):
    if name.startswith("#"):
        return tuple(int(name[i:i + 2], 16) for i in (1, 3, 5))
    return PAL[name]


def in_star(px, py, cx, cy, r):
    # A five-pointed star with one point up: a point is inside when its
    # angle's distance to the nearest point ray allows the radius there.
    dx, dy = px - cx, cy - py
    d = math.hypot(dx, dy)
    if d > r:
        return False
    if d < r * 0.38:
        return True
    a = math.atan2(dx, dy) % (2 * math.pi / 5)
    a = min(a, 2 * math.pi / 5 - a)
    inner = r * 0.382
    # Edge from the point (r, 0) to the notch (inner, 36 deg) in polar form.
    t = a / math.radians(36)
    x0, y0 = r, 0.0
    x1, y1 = inner * math.cos(math.radians(36)), inner * math.sin(math.radians(36))
    qx, qy = d * math.cos(a), d * math.sin(a)
    cross = (x1 - x0) * (qy - y0) - (y1 - y0) * (qx - x0)
    del t
    return cross >= 0


def draw(design):
    img = [[(0, 0, 0)] * W for _ in range(H)]

    def fill(test, c):
        for y in range(H):
            for x in range(W):
                # Sample at the pixel's centre, in fractions of the flag.
                if test((x + 0.5) / W, (y + 0.5) / H):
                    img[y][x] = c

    for step in design.split("|"):
        a = step.split()
        op = a[0]
        if op not in ("h", "v", "nordic", "cross", "saltire", "rect", "disc", "ring", "star", "tri", "chev",
                      "diag", "diag2", "lowtri", "uj", "diamond", "vee"):
            fill(lambda x, y: True, colour(op))
            continue
        if op in ("h", "v"):
            cols = [c for c in a[1:] if not c.replace(".", "").isdigit()]
            ws = [float(c) for c in a[1 + len(cols):]] or [1.0] * len(cols)
            total = sum(ws)
            edges, acc = [], 0.0
            for w in ws:
                acc += w / total
                edges.append(acc)
            for y in range(H):
                for x in range(W):
                    f = ((y + 0.5) / H) if op == "h" else ((x + 0.5) / W)
                    k = next(i for i, e in enumerate(edges) if f <= e + 1e-9)
                    img[y][x] = colour(cols[k])
        elif op == "nordic":
            outer = colour(a[1])
            fill(lambda x, y: abs(y - 0.5) < 0.14 or abs(x - 0.36) < 0.105, outer)
            if len(a) > 2:
                fill(lambda x, y: abs(y - 0.5) < 0.07 or abs(x - 0.36) < 0.053, colour(a[2]))
        elif op == "cross":
            t = float(a[2]) if len(a) > 2 else 0.2
            cx = float(a[3]) if len(a) > 3 else 0.5
            cy = float(a[4]) if len(a) > 4 else 0.5
            if len(a) > 3:  # a cross inside a canton reaches its edges only
                fill(lambda x, y: (abs(y - cy) < t / 2 and x < cx * 2) or (abs(x - cx) * W / H < t / 2 and y < cy * 2),
                     colour(a[1]))
            elif t == 0:
                continue
            else:
                fill(lambda x, y: abs(y - cy) < t / 2 or abs(x - cx) * W / H < t / 2, colour(a[1]))
        elif op == "saltire":
            t = float(a[2]) if len(a) > 2 else 0.14
            fill(lambda x, y: abs(y - x) < t or abs(y - (1 - x)) < t, colour(a[1]))
        elif op == "rect":
            x0, y0, x1, y1 = map(float, a[2:6])
            fill(lambda x, y: x0 <= x < x1 and y0 <= y < y1, colour(a[1]))
        elif op == "disc":
            cx, cy, r = map(float, a[2:5])
            fill(lambda x, y: math.hypot((x - cx) * W / H, y - cy) <= r, colour(a[1]))
        elif op == "ring":
            cx, cy, r = map(float, a[2:5])
            for k in range(12):
                ang = k * math.pi / 6
                px, py = cx + r * math.sin(ang) * H / W, cy - r * math.cos(ang)
                fill(lambda x, y, px=px, py=py: math.hypot((x - px) * W / H, y - py) <= 0.055, colour(a[1]))
        elif op == "star":
            cx, cy, r = map(float, a[2:5])
            fill(lambda x, y: in_star(x * W / H, y, cx * W / H, cy, r), colour(a[1]))
        elif op == "tri":
            d = float(a[2])
            fill(lambda x, y: x < d * (1 - abs(y - 0.5) * 2), colour(a[1]))
        elif op == "chev":
            d, y0, y1 = map(float, a[2:5])
            m, h = (y0 + y1) / 2, (y1 - y0) / 2
            fill(lambda x, y: y0 <= y <= y1 and x < d * (1 - abs(y - m) / h), colour(a[1]))
        elif op == "diag":
            t = float(a[2])
            up = len(a) > 3
            fill(lambda x, y: abs((y - (x if up else 1 - x)) * H) < t * H / 2 + 0.01, colour(a[1]))
        elif op == "diag2":  # the South African pall: a Y from the hoist corners
            fill(lambda x, y: abs(y - 0.5) < 0.1 and x > 0.4 or (x <= 0.45 and (abs(y - x * 0.5 / 0.45) < 0.12
                 or abs((1 - y) - x * 0.5 / 0.45) < 0.12)), colour(a[1]))
        elif op == "lowtri":
            fill(lambda x, y: y > 1 - x, colour(a[1]))
        elif op == "vee":  # red sides leaving a V from the top corners to the foot's middle
            fill(lambda x, y: y > 2 * x or y > 2 * (1 - x), colour(a[1]))
        elif op == "diamond":
            fill(lambda x, y: abs(x - 0.5) / 0.42 + abs(y - 0.5) / 0.38 <= 1, colour(a[1]))
        elif op == "uj":
            x0, y0, x1, y1 = map(float, a[1:5])
            w, h = x1 - x0, y1 - y0

            def inside(x, y):
                return x0 <= x < x1 and y0 <= y < y1

            def u(x, y):
                return (x - x0) / w, (y - y0) / h
            fill(lambda x, y: inside(x, y), PAL["N"])
            fill(lambda x, y: inside(x, y) and (abs(u(x, y)[1] - u(x, y)[0]) < 0.12
                                                 or abs(u(x, y)[1] - 1 + u(x, y)[0]) < 0.12), PAL["W"])
            fill(lambda x, y: inside(x, y) and (abs(u(x, y)[1] - u(x, y)[0]) < 0.05
                                                 or abs(u(x, y)[1] - 1 + u(x, y)[0]) < 0.05), PAL["R"])
            fill(lambda x, y: inside(x, y) and (abs(u(x, y)[0] - 0.5) < 0.14 or abs(u(x, y)[1] - 0.5) < 0.2),
                 PAL["W"])
            fill(lambda x, y: inside(x, y) and (abs(u(x, y)[0] - 0.5) < 0.08 or abs(u(x, y)[1] - 0.5) < 0.11),
                 PAL["R"])
    return img


def png(width, height, rows):
    raw = b"".join(b"\0" + bytes(r) for r in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    head = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    assert len(CODES) == 257 and set(CODES) == set(D), sorted(set(CODES) ^ set(D))
    rows_n = (len(CODES) + COLS - 1) // COLS
    width, height = CW * COLS, CH * rows_n
    px = [bytearray(width * 4) for _ in range(height)]
    sheet = ["/* Written by flags/make_flags.py: the 48 x 36 flag of each country code in flags.png. */",
             "@spritesheet flags {", "    src: flags.png;"]
    for i, code in enumerate(CODES):
        cx, cy = (i % COLS) * CW + 1, (i // COLS) * CH + 1
        img = draw(D[code])
        for y in range(H):
            row = px[cy + y]
            for x in range(W):
                r, g, b = img[y][x]
                row[(cx + x) * 4:(cx + x) * 4 + 4] = bytes((r, g, b, 255))
        sheet.append("    flag-%s: %dpx %dpx %dpx %dpx;" % (code, cx, cy, W, H))
    sheet.append("}")
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "flags.png"), "wb") as f:
        f.write(png(width, height, px))
    with open(os.path.join(here, "..", "flags.rcss"), "w") as f:
        f.write("\n".join(sheet) + "\n")


if __name__ == "__main__":
    main()
