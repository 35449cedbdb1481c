/**
 * What the chart page shows, as its toolbar and menus switch it: the text or picture chart, the
 * other device's lane beside this one, the reference pane, the pictures compared, and the zoom
 * returned to fit.
 */
import { useState } from 'preact/hooks';

export function useChartView() {
  const [mode, setMode] = useState<'text' | 'picture'>('text');
  const [compare, setCompare] = useState(false);
  const [reference, setReference] = useState(false);
  const [pictureCompare, setPictureCompare] = useState(false);
  const [fitSignal, setFitSignal] = useState(0);
  return {
    mode,
    setMode,
    compare,
    setCompare,
    reference,
    setReference,
    pictureCompare,
    setPictureCompare,
    /** Each new value returns the picture chart's zoom to fit. */
    fitSignal,
    fit: () => setFitSignal(fitSignal + 1),
  };
}
