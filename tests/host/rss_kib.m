## kib = rss_kib (): this process's resident memory (VmRSS), in KiB.
function kib = rss_kib ()
  status = fileread ("/proc/self/status");
  kib = str2double (regexp (status, 'VmRSS:\s*(\d+)', "tokens", "once"){1});
endfunction
