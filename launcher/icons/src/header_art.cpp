// The header art behind the launcher's window: a stage under warm lights, an
// SVG document of 1280 x 760 units drawn with paths and linear gradients
// only.  Its point of interest (the centre light) is at 50 % of the width and
// 20 % of the height, where the art stays when it is cropped.

#include "launcher/shell/icons.h"

namespace launcher {

namespace {

// Paths are painted in the order written: sky and beams first, then truss, stage and crowd, and
// the darkened borders last, over everything. Gradients use the drawing's own coordinates, so a
// shape that moves needs its gradient moved too. Each light pool's gradient spans 1.1 times the
// ellipse's radius: pool360 has radius 150 around x = 360, hence 360 - 165 = 195 to 360 + 165 =
// 525. Packed pictures are keyed by the document's text, so any edit here, even a space, means the
// pack must be written again.
constexpr char kHeaderArt[] =
    R"svg(<svg xmlns='http://www.w3.org/2000/svg' width='1280' height='760' viewBox='0 0 1280 760'>
<defs>
<linearGradient id='sky' gradientUnits='userSpaceOnUse' x1='0' y1='0' x2='0' y2='760'>
<stop offset='0' stop-color='#22120C' stop-opacity='1'/>
<stop offset='0.5' stop-color='#140D0E' stop-opacity='1'/>
<stop offset='1' stop-color='#0A090B' stop-opacity='1'/>
</linearGradient>
<linearGradient id='haze' gradientUnits='userSpaceOnUse' x1='0' y1='60' x2='0' y2='520'>
<stop offset='0' stop-color='#FF6A1A' stop-opacity='0.0'/>
<stop offset='0.3' stop-color='#FF7A2E' stop-opacity='0.1'/>
<stop offset='1' stop-color='#FF6A1A' stop-opacity='0'/>
</linearGradient>
<linearGradient id='beam0' gradientUnits='userSpaceOnUse' x1='170' y1='78' x2='360' y2='760'>
<stop offset='0' stop-color='#FFD9B0' stop-opacity='0.32'/>
<stop offset='0.1' stop-color='#FF8A3D' stop-opacity='0.2'/>
<stop offset='0.7' stop-color='#FF6A1A' stop-opacity='0.05'/>
<stop offset='1' stop-color='#FF6A1A' stop-opacity='0'/>
</linearGradient>
<linearGradient id='core0' gradientUnits='userSpaceOnUse' x1='170' y1='78' x2='360' y2='760'>
<stop offset='0' stop-color='#FFF1E0' stop-opacity='0.3'/>
<stop offset='0.2' stop-color='#FFB070' stop-opacity='0.12'/>
<stop offset='0.8' stop-color='#FF7A2E' stop-opacity='0'/>
</linearGradient>
<linearGradient id='beam1' gradientUnits='userSpaceOnUse' x1='400' y1='78' x2='180' y2='760'>
<stop offset='0' stop-color='#FFD9B0' stop-opacity='0.42'/>
<stop offset='0.1' stop-color='#FF8A3D' stop-opacity='0.26'/>
<stop offset='0.7' stop-color='#FF6A1A' stop-opacity='0.07'/>
<stop offset='1' stop-color='#FF6A1A' stop-opacity='0'/>
</linearGradient>
<linearGradient id='core1' gradientUnits='userSpaceOnUse' x1='400' y1='78' x2='180' y2='760'>
<stop offset='0' stop-color='#FFF1E0' stop-opacity='0.39'/>
<stop offset='0.2' stop-color='#FFB070' stop-opacity='0.16'/>
<stop offset='0.8' stop-color='#FF7A2E' stop-opacity='0'/>
</linearGradient>
<linearGradient id='beam2' gradientUnits='userSpaceOnUse' x1='640' y1='78' x2='640' y2='760'>
<stop offset='0' stop-color='#FFD9B0' stop-opacity='0.54'/>
<stop offset='0.1' stop-color='#FF8A3D' stop-opacity='0.34'/>
<stop offset='0.7' stop-color='#FF6A1A' stop-opacity='0.09'/>
<stop offset='1' stop-color='#FF6A1A' stop-opacity='0'/>
</linearGradient>
<linearGradient id='core2' gradientUnits='userSpaceOnUse' x1='640' y1='78' x2='640' y2='760'>
<stop offset='0' stop-color='#FFF1E0' stop-opacity='0.51'/>
<stop offset='0.2' stop-color='#FFB070' stop-opacity='0.2'/>
<stop offset='0.8' stop-color='#FF7A2E' stop-opacity='0'/>
</linearGradient>
<linearGradient id='beam3' gradientUnits='userSpaceOnUse' x1='880' y1='78' x2='1100' y2='760'>
<stop offset='0' stop-color='#FFD9B0' stop-opacity='0.42'/>
<stop offset='0.1' stop-color='#FF8A3D' stop-opacity='0.26'/>
<stop offset='0.7' stop-color='#FF6A1A' stop-opacity='0.07'/>
<stop offset='1' stop-color='#FF6A1A' stop-opacity='0'/>
</linearGradient>
<linearGradient id='core3' gradientUnits='userSpaceOnUse' x1='880' y1='78' x2='1100' y2='760'>
<stop offset='0' stop-color='#FFF1E0' stop-opacity='0.39'/>
<stop offset='0.2' stop-color='#FFB070' stop-opacity='0.16'/>
<stop offset='0.8' stop-color='#FF7A2E' stop-opacity='0'/>
</linearGradient>
<linearGradient id='beam4' gradientUnits='userSpaceOnUse' x1='1110' y1='78' x2='920' y2='760'>
<stop offset='0' stop-color='#FFD9B0' stop-opacity='0.32'/>
<stop offset='0.1' stop-color='#FF8A3D' stop-opacity='0.2'/>
<stop offset='0.7' stop-color='#FF6A1A' stop-opacity='0.05'/>
<stop offset='1' stop-color='#FF6A1A' stop-opacity='0'/>
</linearGradient>
<linearGradient id='core4' gradientUnits='userSpaceOnUse' x1='1110' y1='78' x2='920' y2='760'>
<stop offset='0' stop-color='#FFF1E0' stop-opacity='0.3'/>
<stop offset='0.2' stop-color='#FFB070' stop-opacity='0.12'/>
<stop offset='0.8' stop-color='#FF7A2E' stop-opacity='0'/>
</linearGradient>
<linearGradient id='floor' gradientUnits='userSpaceOnUse' x1='0' y1='560' x2='0' y2='760'>
<stop offset='0' stop-color='#2A1712' stop-opacity='1'/>
<stop offset='0.3' stop-color='#170F10' stop-opacity='1'/>
<stop offset='1' stop-color='#0B090A' stop-opacity='1'/>
</linearGradient>
<linearGradient id='front' gradientUnits='userSpaceOnUse' x1='0' y1='556' x2='0' y2='610'>
<stop offset='0' stop-color='#1E1315' stop-opacity='1'/>
<stop offset='1' stop-color='#0C0A0B' stop-opacity='1'/>
</linearGradient>
<linearGradient id='edge' gradientUnits='userSpaceOnUse' x1='0' y1='0' x2='1280' y2='0'>
<stop offset='0' stop-color='#FF6A1A' stop-opacity='0'/>
<stop offset='0.5' stop-color='#FF8A3D' stop-opacity='0.85'/>
<stop offset='1' stop-color='#FF6A1A' stop-opacity='0'/>
</linearGradient>
<linearGradient id='pool360' gradientUnits='userSpaceOnUse' x1='195' y1='0' x2='525' y2='0'>
<stop offset='0' stop-color='#FF7A2E' stop-opacity='0'/>
<stop offset='0.5' stop-color='#FFA060' stop-opacity='0.22'/>
<stop offset='1' stop-color='#FF7A2E' stop-opacity='0'/>
</linearGradient>
<linearGradient id='pool180' gradientUnits='userSpaceOnUse' x1='136' y1='0' x2='224' y2='0'>
<stop offset='0' stop-color='#FF7A2E' stop-opacity='0'/>
<stop offset='0.5' stop-color='#FFA060' stop-opacity='0.29'/>
<stop offset='1' stop-color='#FF7A2E' stop-opacity='0'/>
</linearGradient>
<linearGradient id='pool640' gradientUnits='userSpaceOnUse' x1='409' y1='0' x2='871' y2='0'>
<stop offset='0' stop-color='#FF7A2E' stop-opacity='0'/>
<stop offset='0.5' stop-color='#FFA060' stop-opacity='0.37'/>
<stop offset='1' stop-color='#FF7A2E' stop-opacity='0'/>
</linearGradient>
<linearGradient id='pool1100' gradientUnits='userSpaceOnUse' x1='1056' y1='0' x2='1144' y2='0'>
<stop offset='0' stop-color='#FF7A2E' stop-opacity='0'/>
<stop offset='0.5' stop-color='#FFA060' stop-opacity='0.29'/>
<stop offset='1' stop-color='#FF7A2E' stop-opacity='0'/>
</linearGradient>
<linearGradient id='pool920' gradientUnits='userSpaceOnUse' x1='755' y1='0' x2='1085' y2='0'>
<stop offset='0' stop-color='#FF7A2E' stop-opacity='0'/>
<stop offset='0.5' stop-color='#FFA060' stop-opacity='0.22'/>
<stop offset='1' stop-color='#FF7A2E' stop-opacity='0'/>
</linearGradient>
<linearGradient id='cym' gradientUnits='userSpaceOnUse' x1='500' y1='0' x2='800' y2='0'>
<stop offset='0' stop-color='#FFB070' stop-opacity='0.55'/>
<stop offset='0.5' stop-color='#FFD9B0' stop-opacity='0.85'/>
<stop offset='1' stop-color='#FFB070' stop-opacity='0.55'/>
</linearGradient>
<linearGradient id='crowd' gradientUnits='userSpaceOnUse' x1='0' y1='600' x2='0' y2='760'>
<stop offset='0' stop-color='#050405' stop-opacity='1'/>
<stop offset='1' stop-color='#020202' stop-opacity='1'/>
</linearGradient>
<linearGradient id='vtop' gradientUnits='userSpaceOnUse' x1='0' y1='0' x2='0' y2='200'>
<stop offset='0' stop-color='#000000' stop-opacity='0.55'/>
<stop offset='1' stop-color='#000000' stop-opacity='0'/>
</linearGradient>
<linearGradient id='vleft' gradientUnits='userSpaceOnUse' x1='0' y1='0' x2='260' y2='0'>
<stop offset='0' stop-color='#000000' stop-opacity='0.5'/>
<stop offset='1' stop-color='#000000' stop-opacity='0'/>
</linearGradient>
<linearGradient id='vright' gradientUnits='userSpaceOnUse' x1='1280' y1='0' x2='1020' y2='0'>
<stop offset='0' stop-color='#000000' stop-opacity='0.5'/>
<stop offset='1' stop-color='#000000' stop-opacity='0'/>
</linearGradient>
</defs>
<path fill='url(#sky)' d='M0 0H1280V760H0z'/>
<path fill='url(#haze)' d='M0 60H1280V520H0z'/>
<path fill='url(#beam0)' d='M158.4 81.2L181.6 74.8L504.5 719.7L215.5 800.3z'/>
<path fill='url(#core0)' d='M165.2 79.3L174.8 76.7L410.6 745.9L309.4 774.1z'/>
<path fill='url(#beam1)' d='M388.6 74.3L411.4 81.7L341.8 812.2L18.2 707.8z'/>
<path fill='url(#core1)' d='M395.2 76.5L404.8 79.5L236.6 778.3L123.4 741.7z'/>
<path fill='url(#beam2)' d='M628 78L652 78L850 760L430 760z'/>
<path fill='url(#core2)' d='M635 78L645 78L713.5 760L566.5 760z'/>
<path fill='url(#beam3)' d='M868.6 81.7L891.4 74.3L1261.8 707.8L938.2 812.2z'/>
<path fill='url(#core3)' d='M875.2 79.5L884.8 76.5L1156.6 741.7L1043.4 778.3z'/>
<path fill='url(#beam4)' d='M1098.4 74.8L1121.6 81.2L1064.5 800.3L775.5 719.7z'/>
<path fill='url(#core4)' d='M1105.2 76.7L1114.8 79.3L970.6 774.1L869.4 745.9z'/>
<path fill='none' stroke='#2B2124' stroke-width='3' stroke-linejoin='round' d='M110 62H1170M110
 94H1170M110 94L126 62L142 94M142 94L158 62L174 94M174 94L190 62L206 94M206 94L222 62L238 94
M238 94L254 62L270 94M270 94L286 62L302 94M302 94L318 62L334 94M334 94L350 62L366 94M366 94L382
 62L398 94M398 94L414 62L430 94M430 94L446 62L462 94M462 94L478 62L494 94M494 94L510 62L526 94
M526 94L542 62L558 94M558 94L574 62L590 94M590 94L606 62L622 94M622 94L638 62L654 94M654 94L670
 62L686 94M686 94L702 62L718 94M718 94L734 62L750 94M750 94L766 62L782 94M782 94L798 62L814 94
M814 94L830 62L846 94M846 94L862 62L878 94M878 94L894 62L910 94M910 94L926 62L942 94M942 94L958
 62L974 94M974 94L990 62L1006 94M1006 94L1022 62L1038 94M1038 94L1054 62L1070 94M1070 94L1086
 62L1102 94M1102 94L1118 62L1134 94M1134 94L1150 62L1166 94'/>
<path fill='none' stroke='#3A2C2F' stroke-width='2' d='M110 62H1170'/>
<path fill='#1B1518' d='M152 66h36a6 6 0 0 1 6 6v10a6 6 0 0 1-6 6h-36a6 6 0 0 1-6-6v-10a6 6 0 0
 1 6-6z'/>
<path fill='#FFE2C2' d='M161 78a9 5 0 1 0 18 0a9 5 0 1 0-18 0z'/>
<path fill='#1B1518' d='M382 66h36a6 6 0 0 1 6 6v10a6 6 0 0 1-6 6h-36a6 6 0 0 1-6-6v-10a6 6 0 0
 1 6-6z'/>
<path fill='#FFE2C2' d='M391 78a9 5 0 1 0 18 0a9 5 0 1 0-18 0z'/>
<path fill='#1B1518' d='M622 66h36a6 6 0 0 1 6 6v10a6 6 0 0 1-6 6h-36a6 6 0 0 1-6-6v-10a6 6 0 0
 1 6-6z'/>
<path fill='#FFE2C2' d='M631 78a9 5 0 1 0 18 0a9 5 0 1 0-18 0z'/>
<path fill='#1B1518' d='M862 66h36a6 6 0 0 1 6 6v10a6 6 0 0 1-6 6h-36a6 6 0 0 1-6-6v-10a6 6 0 0
 1 6-6z'/>
<path fill='#FFE2C2' d='M871 78a9 5 0 1 0 18 0a9 5 0 1 0-18 0z'/>
<path fill='#1B1518' d='M1092 66h36a6 6 0 0 1 6 6v10a6 6 0 0 1-6 6h-36a6 6 0 0 1-6-6v-10a6 6 0
 0 1 6-6z'/>
<path fill='#FFE2C2' d='M1101 78a9 5 0 1 0 18 0a9 5 0 1 0-18 0z'/>
<path fill='#1B1518' d='M277 64h16v14h-16z'/>
<path fill='#FF9A55' fill-opacity='0.8' d='M280 78h10v3h-10z'/>
<path fill='#1B1518' d='M512 64h16v14h-16z'/>
<path fill='#FF9A55' fill-opacity='0.8' d='M515 78h10v3h-10z'/>
<path fill='#1B1518' d='M752 64h16v14h-16z'/>
<path fill='#FF9A55' fill-opacity='0.8' d='M755 78h10v3h-10z'/>
<path fill='#1B1518' d='M987 64h16v14h-16z'/>
<path fill='#FF9A55' fill-opacity='0.8' d='M990 78h10v3h-10z'/>
<path fill='url(#floor)' d='M0 600L120 556H1160L1280 600V760H0z'/>
<path fill='url(#front)' d='M120 556H1160V606H120z'/>
<path fill='none' stroke='url(#edge)' stroke-width='2' d='M120 556H1160'/>
<path fill='url(#pool360)' d='M210 540a150 14 0 1 0 300 0a150 14 0 1 0-300 0z'/>
<path fill='url(#pool180)' d='M140 540a40 14 0 1 0 80 0a40 14 0 1 0-80 0z'/>
<path fill='url(#pool640)' d='M430 540a210 14 0 1 0 420 0a210 14 0 1 0-420 0z'/>
<path fill='url(#pool1100)' d='M1060 540a40 14 0 1 0 80 0a40 14 0 1 0-80 0z'/>
<path fill='url(#pool920)' d='M770 540a150 14 0 1 0 300 0a150 14 0 1 0-300 0z'/>
<path fill='#120D0F' d='M150 452h150v104h-150z'/>
<path fill='none' stroke='#1E171A' stroke-width='2' d='M158 462H292M158 470H292M158 478H292M158
 486H292M158 494H292M158 502H292M158 510H292M158 518H292M158 526H292M158 534H292M158 542H292'/>
<path fill='none' stroke='#3A2B2C' stroke-width='2' d='M150 452h150v104h-150z'/>
<path fill='#FF8A3D' d='M284 544h6v4h-6z'/>
<path fill='#120D0F' d='M150 356h150v92h-150z'/>
<path fill='none' stroke='#1E171A' stroke-width='2' d='M158 366H292M158 374H292M158 382H292M158
 390H292M158 398H292M158 406H292M158 414H292M158 422H292M158 430H292M158 438H292'/>
<path fill='none' stroke='#3A2B2C' stroke-width='2' d='M150 356h150v92h-150z'/>
<path fill='#FF8A3D' d='M284 436h6v4h-6z'/>
<path fill='#120D0F' d='M980 452h150v104h-150z'/>
<path fill='none' stroke='#1E171A' stroke-width='2' d='M988 462H1122M988 470H1122M988 478H1122
M988 486H1122M988 494H1122M988 502H1122M988 510H1122M988 518H1122M988 526H1122M988 534H1122M988
 542H1122'/>
<path fill='none' stroke='#3A2B2C' stroke-width='2' d='M980 452h150v104h-150z'/>
<path fill='#FF8A3D' d='M1114 544h6v4h-6z'/>
<path fill='#120D0F' d='M980 356h150v92h-150z'/>
<path fill='none' stroke='#1E171A' stroke-width='2' d='M988 366H1122M988 374H1122M988 382H1122
M988 390H1122M988 398H1122M988 406H1122M988 414H1122M988 422H1122M988 430H1122M988 438H1122'/>
<path fill='none' stroke='#3A2B2C' stroke-width='2' d='M980 356h150v92h-150z'/>
<path fill='#FF8A3D' d='M1114 436h6v4h-6z'/>
<path fill='#100B0D' d='M500 520h280v36H500z'/>
<path fill='none' stroke='#3A2B2C' stroke-width='2' d='M500 520h280'/>
<path fill='#151013' d='M598 478a42 42 0 1 0 84 0a42 42 0 1 0-84 0z'/>
<path fill='none' stroke='#4A3432' stroke-width='3' d='M598 478a42 42 0 1 0 84 0a42 42 0 1 0-84
 0z'/>
<path fill='none' stroke='#2C2022' stroke-width='2' d='M614 478a26 26 0 1 0 52 0a26 26 0 1 0-52
 0z'/>
<path fill='#151013' stroke='#4A3432' stroke-width='2' d='M590 430h40v24a20 6 0 0 1-40 0z'/>
<path fill='#151013' stroke='#4A3432' stroke-width='2' d='M650 430h40v24a20 6 0 0 1-40 0z'/>
<path fill='#151013' stroke='#4A3432' stroke-width='2' d='M714 470h48v40a24 7 0 0 1-48 0z'/>
<path fill='#151013' stroke='#4A3432' stroke-width='2' d='M520 478h44v32a22 6 0 0 1-44 0z'/>
<path fill='none' stroke='#3A2B2C' stroke-width='3' d='M548 520V412M738 520V400M776 520V432'/>
<path fill='url(#cym)' d='M512 412a36 5 0 1 0 72 0a36 5 0 1 0-72 0zM700 400a38 5 0 1 0 76 0a38
 5 0 1 0-76 0zM752 432a24 4 0 1 0 48 0a24 4 0 1 0-48 0z'/>
<path fill='url(#crowd)' d='M0 760V690L4 672.3a14.9 14.9 0 0 1 29.9 0L51.7 683.5a13.4 13.4 0 0
 1 26.9 0L93 682.3a13.3 13.3 0 0 1 26.7 0L130.1 670.6a15.6 15.6 0 0 1 31.2 0L172.4 697.8a15.5
 15.5 0 0 1 31.1 0L215 688.4a14.3 14.3 0 0 1 28.7 0L265 683.9a16.5 16.5 0 0 1 32.9 0L319.7
 694.8a13.3 13.3 0 0 1 26.6 0L359.7 669.2a13.9 13.9 0 0 1 27.7 0L401.1 678.7a17.9 17.9 0 0 1
 35.8 0L453.9 683.7a16.8 16.8 0 0 1 33.7 0L504.1 666.2a13.4 13.4 0 0 1 26.8 0L543.4 686.1a17.1
 17.1 0 0 1 34.2 0L591.3 686a16.5 16.5 0 0 1 33 0L637.9 697.1a17.8 17.8 0 0 1 35.5 0L686.4
 688.5a16.4 16.4 0 0 1 32.9 0L739.8 681.6a17.4 17.4 0 0 1 34.8 0L796.3 679.7a13.7 13.7 0 0 1
 27.4 0L842.8 682.6a13.9 13.9 0 0 1 27.8 0L881.1 698.1a17 17 0 0 1 34 0L932 684.2a18.3 18.3 0 0
 1 36.5 0L986.8 690.7a16.6 16.6 0 0 1 33.1 0L1035.4 706.5a18 18 0 0 1 36.1 0L1087.2 672.8a17 17
 0 0 1 34 0L1139.6 706.1a16.9 16.9 0 0 1 33.8 0L1193.2 680.4a14.7 14.7 0 0 1 29.4 0L1240.7
 680.3a13.1 13.1 0 0 1 26.3 0L1279 666.8a13.7 13.7 0 0 1 27.4 0L1280 700V760z'/>
<path fill='none' stroke='#FF6A1A' stroke-opacity='0.18' stroke-width='2' d='M0 760V690L4 672.3
a14.9 14.9 0 0 1 29.9 0L51.7 683.5a13.4 13.4 0 0 1 26.9 0L93 682.3a13.3 13.3 0 0 1 26.7 0L130.1
 670.6a15.6 15.6 0 0 1 31.2 0L172.4 697.8a15.5 15.5 0 0 1 31.1 0L215 688.4a14.3 14.3 0 0 1 28.7
 0L265 683.9a16.5 16.5 0 0 1 32.9 0L319.7 694.8a13.3 13.3 0 0 1 26.6 0L359.7 669.2a13.9 13.9 0
 0 1 27.7 0L401.1 678.7a17.9 17.9 0 0 1 35.8 0L453.9 683.7a16.8 16.8 0 0 1 33.7 0L504.1 666.2
a13.4 13.4 0 0 1 26.8 0L543.4 686.1a17.1 17.1 0 0 1 34.2 0L591.3 686a16.5 16.5 0 0 1 33 0L637.9
 697.1a17.8 17.8 0 0 1 35.5 0L686.4 688.5a16.4 16.4 0 0 1 32.9 0L739.8 681.6a17.4 17.4 0 0 1
 34.8 0L796.3 679.7a13.7 13.7 0 0 1 27.4 0L842.8 682.6a13.9 13.9 0 0 1 27.8 0L881.1 698.1a17 17
 0 0 1 34 0L932 684.2a18.3 18.3 0 0 1 36.5 0L986.8 690.7a16.6 16.6 0 0 1 33.1 0L1035.4 706.5a18
 18 0 0 1 36.1 0L1087.2 672.8a17 17 0 0 1 34 0L1139.6 706.1a16.9 16.9 0 0 1 33.8 0L1193.2 680.4
a14.7 14.7 0 0 1 29.4 0L1240.7 680.3a13.1 13.1 0 0 1 26.3 0L1279 666.8a13.7 13.7 0 0 1 27.4 0'/>
<path fill='#FFD9B0' fill-opacity='0.35' d='M275.5 219a1.3 1.3 0 1 0 2.5 0a1.3 1.3 0 1 0-2.5 0
M1002.7 152.2a1.3 1.3 0 1 0 2.7 0a1.3 1.3 0 1 0-2.7 0M686.7 473.4a1.8 1.8 0 1 0 3.6 0a1.8 1.8 0
 1 0-3.6 0M995.4 231.4a1.3 1.3 0 1 0 2.6 0a1.3 1.3 0 1 0-2.6 0M499.6 473.7a1.9 1.9 0 1 0 3.9 0
a1.9 1.9 0 1 0-3.9 0M296.8 190.5a1.1 1.1 0 1 0 2.2 0a1.1 1.1 0 1 0-2.2 0M377.2 314a1.5 1.5 0 1
 0 3 0a1.5 1.5 0 1 0-3 0M406.2 121.6a1.3 1.3 0 1 0 2.6 0a1.3 1.3 0 1 0-2.6 0M509.9 346.5a1.9
 1.9 0 1 0 3.9 0a1.9 1.9 0 1 0-3.9 0M825.1 326.2a1.5 1.5 0 1 0 3.1 0a1.5 1.5 0 1 0-3.1 0M810.8
 141.6a1.9 1.9 0 1 0 3.8 0a1.9 1.9 0 1 0-3.8 0M912.6 469.8a1.8 1.8 0 1 0 3.5 0a1.8 1.8 0 1
 0-3.5 0M533.6 279.6a0.9 0.9 0 1 0 1.8 0a0.9 0.9 0 1 0-1.8 0M770.7 144.9a0.9 0.9 0 1 0 1.8 0
a0.9 0.9 0 1 0-1.8 0M353.4 184.9a1.2 1.2 0 1 0 2.4 0a1.2 1.2 0 1 0-2.4 0M200.5 120.1a1 1 0 1 0
 2 0a1 1 0 1 0-2 0M248.6 265.4a0.8 0.8 0 1 0 1.7 0a0.8 0.8 0 1 0-1.7 0M1005.9 365.6a1 1 0 1 0 2
 0a1 1 0 1 0-2 0M396 259a1.2 1.2 0 1 0 2.5 0a1.2 1.2 0 1 0-2.5 0M268.4 459.6a2 2 0 1 0 4 0a2 2
 0 1 0-4 0M605.8 313.5a0.9 0.9 0 1 0 1.8 0a0.9 0.9 0 1 0-1.8 0M249 257.1a1.1 1.1 0 1 0 2.2 0
a1.1 1.1 0 1 0-2.2 0M961.5 184.6a0.8 0.8 0 1 0 1.7 0a0.8 0.8 0 1 0-1.7 0M1081 331.3a1 1 0 1 0 2
 0a1 1 0 1 0-2 0M680.9 130.8a1.4 1.4 0 1 0 2.9 0a1.4 1.4 0 1 0-2.9 0M1107.3 465.3a1.6 1.6 0 1 0
 3.3 0a1.6 1.6 0 1 0-3.3 0M404.9 266.7a1 1 0 1 0 2 0a1 1 0 1 0-2 0M904.8 333a1.7 1.7 0 1 0 3.5
 0a1.7 1.7 0 1 0-3.5 0M471.3 209.2a1.8 1.8 0 1 0 3.5 0a1.8 1.8 0 1 0-3.5 0M1113.5 461.1a1.8 1.8
 0 1 0 3.5 0a1.8 1.8 0 1 0-3.5 0M950.9 415.9a1.1 1.1 0 1 0 2.1 0a1.1 1.1 0 1 0-2.1 0M656.5
 262.2a0.8 0.8 0 1 0 1.7 0a0.8 0.8 0 1 0-1.7 0M176.3 231.8a1.1 1.1 0 1 0 2.2 0a1.1 1.1 0 1
 0-2.2 0M827.3 502.6a1.3 1.3 0 1 0 2.7 0a1.3 1.3 0 1 0-2.7 0M1066.3 515.2a1.9 1.9 0 1 0 3.9 0
a1.9 1.9 0 1 0-3.9 0M506.3 208.2a1.1 1.1 0 1 0 2.1 0a1.1 1.1 0 1 0-2.1 0M341.2 201.7a1.5 1.5 0
 1 0 3.1 0a1.5 1.5 0 1 0-3.1 0M1030.9 456.2a1.4 1.4 0 1 0 2.8 0a1.4 1.4 0 1 0-2.8 0M789 439.9
a0.9 0.9 0 1 0 1.8 0a0.9 0.9 0 1 0-1.8 0M795.6 483.9a1.7 1.7 0 1 0 3.5 0a1.7 1.7 0 1 0-3.5 0
M884.1 311.2a1 1 0 1 0 2 0a1 1 0 1 0-2 0M921.6 253a1.8 1.8 0 1 0 3.5 0a1.8 1.8 0 1 0-3.5 0
M1100.9 278.3a1.3 1.3 0 1 0 2.6 0a1.3 1.3 0 1 0-2.6 0M1076.9 409.9a1 1 0 1 0 2 0a1 1 0 1 0-2 0
M272.6 180.5a1.9 1.9 0 1 0 3.8 0a1.9 1.9 0 1 0-3.8 0M938.6 178.5a1.8 1.8 0 1 0 3.6 0a1.8 1.8 0
 1 0-3.6 0M1109.5 382.9a1.2 1.2 0 1 0 2.4 0a1.2 1.2 0 1 0-2.4 0M686.9 172.4a0.8 0.8 0 1 0 1.6 0
a0.8 0.8 0 1 0-1.6 0M1100 379.9a1.4 1.4 0 1 0 2.9 0a1.4 1.4 0 1 0-2.9 0M1063.1 293.5a1.8 1.8 0
 1 0 3.7 0a1.8 1.8 0 1 0-3.7 0M958.5 204.4a1.1 1.1 0 1 0 2.2 0a1.1 1.1 0 1 0-2.2 0M435.6 216.2
a1.5 1.5 0 1 0 3 0a1.5 1.5 0 1 0-3 0M403.2 287.6a1 1 0 1 0 1.9 0a1 1 0 1 0-1.9 0M1040.5 261.5
a1.3 1.3 0 1 0 2.7 0a1.3 1.3 0 1 0-2.7 0M720.4 481.7a1.3 1.3 0 1 0 2.6 0a1.3 1.3 0 1 0-2.6 0
M1047.9 320.7a1.4 1.4 0 1 0 2.9 0a1.4 1.4 0 1 0-2.9 0M661.7 127.5a1.3 1.3 0 1 0 2.7 0a1.3 1.3 0
 1 0-2.7 0M327.7 121.6a1.8 1.8 0 1 0 3.5 0a1.8 1.8 0 1 0-3.5 0M317.2 309.4a1.7 1.7 0 1 0 3.3 0
a1.7 1.7 0 1 0-3.3 0M693.9 250.4a1.4 1.4 0 1 0 2.8 0a1.4 1.4 0 1 0-2.8 0M693.4 433.7a0.9 0.9 0
 1 0 1.9 0a0.9 0.9 0 1 0-1.9 0M698 219.4a1.1 1.1 0 1 0 2.3 0a1.1 1.1 0 1 0-2.3 0M905.3 323.1
a1.5 1.5 0 1 0 2.9 0a1.5 1.5 0 1 0-2.9 0M893.5 485a1.3 1.3 0 1 0 2.7 0a1.3 1.3 0 1 0-2.7 0
M748.9 322.2a1.4 1.4 0 1 0 2.8 0a1.4 1.4 0 1 0-2.8 0M827.4 300.9a1.4 1.4 0 1 0 2.9 0a1.4 1.4 0
 1 0-2.9 0M616.8 496.6a1.6 1.6 0 1 0 3.3 0a1.6 1.6 0 1 0-3.3 0M1007.9 496.9a1.1 1.1 0 1 0 2.2 0
a1.1 1.1 0 1 0-2.2 0M696.5 497.3a1.8 1.8 0 1 0 3.6 0a1.8 1.8 0 1 0-3.6 0M283.1 168.6a1.3 1.3 0
 1 0 2.7 0a1.3 1.3 0 1 0-2.7 0'/>
<path fill='url(#vtop)' d='M0 0H1280V200H0z'/>
<path fill='url(#vleft)' d='M0 0H260V760H0z'/>
<path fill='url(#vright)' d='M1020 0H1280V760H1020z'/>
</svg>)svg";

}  // namespace

// The view points at a constant that lives as long as the program, so callers may keep it without
// a copy. BuiltInPictureRequests asks for this drawing at 1280 x 760 and, at 1.5 times its
// declared size, at 1920 x 1140.
std::string_view HeaderArtSvg() {
  // sizeof counts the closing NUL of the literal, and the - 1 keeps it out of the view, where it
  // would become part of the document and of its hash. This works only while kHeaderArt is an
  // array; for a pointer sizeof would give the pointer's size.
  return {kHeaderArt, sizeof kHeaderArt - 1};
}

}  // namespace launcher
