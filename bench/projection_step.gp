# The projection step's time per projection against r, for every kernel path
# and the bounds the bench measures, on log axes, from the bench's CSV:
#   gnuplot -e "csv='kernel_bench.csv'; png='projection_step.png'" projection_step.gp
set datafile separator ','
set terminal pngcairo size 960,640 font 'sans,11'
set output png
set title 'Projection step: time per projection'
set xlabel 'r'
set ylabel 'time per projection (µs)'
set logscale xy
set xrange [6:700]
set xtics (8, 16, 32, 64, 128, 256, 512)
set key left top
set grid
# The series of one kernel, as "r,time" rows in the order the bench ran them.
rows(kernel, name) = sprintf("< awk -F, -v OFS=, '$1 == \"%s\" && $3 == \"%s\" { sub(/^r=/, \"\", $2); print $2, $4 }' '%s'", kernel, name, csv)
names(kernel) = system(sprintf("awk -F, '$1 == \"%s\" && !seen[$3]++ { print $3 }' '%s'", kernel, csv))
paths = names('step')
bounds = names('bound')
plot for [p in paths] rows('step', p) using 1:2 with linespoints lw 2 pt 7 title p, \
     for [b in bounds] rows('bound', b) using 1:2 with lines dt 2 lw 1.5 title b.' (bound)'
