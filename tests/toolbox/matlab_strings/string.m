classdef string
% Stand-in for MATLAB's string class, which Octave lacks: as much of it as
% the toolbox's option parsing touches (isa, isscalar, char, cellstr).
% string('Gamma') is a scalar, string({'a', 'b'}) an array of two.
  properties
    texts = {}
  end
  methods
    function s = string(text)
      if ischar(text)
        text = {text};
      end
      s.texts = text;
    end
    function yes = isscalar(s)
      yes = numel(s.texts) == 1;
    end
    function c = char(s)
      c = char(s.texts);
    end
    function c = cellstr(s)
      c = s.texts;
    end
  end
end
