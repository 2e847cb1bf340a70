// A line chart on log axes as a standalone SVG document, written by hand so that the benchmark needs
// nothing beyond Node.js. x is a power of two given by its exponent, y a time in nanoseconds.

const escape = (text) =>
  String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

const fixed = (value) => Number(value.toFixed(1));

// 1 µs, 10 µs, ... as the y ticks; the unit changes at each factor of 1000.
function timeLabel(ns) {
  const [value, unit] = ns >= 1e9 ? [ns / 1e9, 's'] : ns >= 1e6 ? [ns / 1e6, 'ms'] : ns >= 1e3 ? [ns / 1e3, 'µs'] : [ns, 'ns'];
  const digits = value >= 10 ? 0 : value >= 1 ? (Number.isInteger(value) ? 0 : 1) : 2;
  return `${value.toFixed(digits)} ${unit}`;
}

// series: [{ key, label, color, points: [{ exponent, ns, estimated }] }]; a point marked `estimated`
// is drawn dashed and hollow, from the last measured point on.
export function renderLineChart({ title, subtitle = [], series, xTitle, yTitle, notes = [] }) {
  const width = 800;
  const top = 64 + 16 * subtitle.length;
  const left = 78;
  const right = 118;
  const plotHeight = 380;
  const bottom = 56 + 16 * notes.length;
  const height = top + plotHeight + bottom;
  const plotWidth = width - left - right;

  const points = series.flatMap((s) => s.points);
  const xMin = Math.min(...points.map((p) => p.exponent));
  const xMax = Math.max(...points.map((p) => p.exponent));
  const yMin = 10 ** Math.floor(Math.log10(Math.min(...points.map((p) => p.ns))));
  const yMax = 10 ** Math.ceil(Math.log10(Math.max(...points.map((p) => p.ns))));
  const xOf = (exponent) => left + (xMax === xMin ? plotWidth / 2 : ((exponent - xMin) / (xMax - xMin)) * plotWidth);
  const yOf = (ns) => top + plotHeight - ((Math.log10(ns) - Math.log10(yMin)) / (Math.log10(yMax) - Math.log10(yMin))) * plotHeight;

  const out = [];
  out.push(
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}" ` +
      `font-family="system-ui, -apple-system, 'Segoe UI', Helvetica, Arial, sans-serif" font-size="12">`,
  );
  out.push(`<title>${escape(title)}</title>`);
  out.push(`<rect width="${width}" height="${height}" fill="#ffffff"/>`);
  out.push(`<text x="${left}" y="28" font-size="17" font-weight="600" fill="#111">${escape(title)}</text>`);
  subtitle.forEach((line, i) => out.push(`<text x="${left}" y="${50 + 16 * i}" fill="#444">${escape(line)}</text>`));

  // Grid and ticks: every power of two on x (labelled at even exponents when crowded), every decade on y.
  out.push('<g stroke="#e3e3e3" stroke-width="1">');
  for (let e = xMin; e <= xMax; e++) out.push(`<line x1="${fixed(xOf(e))}" y1="${top}" x2="${fixed(xOf(e))}" y2="${top + plotHeight}"/>`);
  for (let y = yMin; y <= yMax * 1.0001; y *= 10) out.push(`<line x1="${left}" y1="${fixed(yOf(y))}" x2="${left + plotWidth}" y2="${fixed(yOf(y))}"/>`);
  out.push('</g>');
  out.push(`<rect x="${left}" y="${top}" width="${plotWidth}" height="${plotHeight}" fill="none" stroke="#888"/>`);
  const xStep = xMax - xMin > 8 ? 2 : 1;
  out.push('<g class="x-ticks" fill="#333" text-anchor="middle">');
  for (let e = xMin; e <= xMax; e += xStep) {
    out.push(`<text x="${fixed(xOf(e))}" y="${top + plotHeight + 20}">2<tspan dy="-6" font-size="9">${e}</tspan></text>`);
  }
  out.push('</g>');
  out.push('<g class="y-ticks" fill="#333" text-anchor="end">');
  for (let y = yMin; y <= yMax * 1.0001; y *= 10) out.push(`<text x="${left - 8}" y="${fixed(yOf(y) + 4)}">${escape(timeLabel(y))}</text>`);
  out.push('</g>');
  out.push(`<text x="${left + plotWidth / 2}" y="${top + plotHeight + 42}" text-anchor="middle" fill="#222">${escape(xTitle)}</text>`);
  out.push(
    `<text transform="translate(18 ${top + plotHeight / 2}) rotate(-90)" text-anchor="middle" fill="#222">${escape(yTitle)}</text>`,
  );

  // The lines, each a group named by its series, then the label at its last point.
  const labels = [];
  for (const s of series) {
    const measured = s.points.filter((p) => !p.estimated);
    const estimated = s.points.filter((p) => p.estimated);
    const path = (list) => list.map((p, i) => `${i ? 'L' : 'M'}${fixed(xOf(p.exponent))} ${fixed(yOf(p.ns))}`).join(' ');
    out.push(`<g data-series="${escape(s.key)}" stroke="${s.color}" fill="${s.color}">`);
    out.push(`<title>${escape(s.label)}</title>`);
    if (measured.length) out.push(`<path d="${path(measured)}" fill="none" stroke-width="2.2"/>`);
    if (estimated.length) {
      const from = measured.length ? [measured[measured.length - 1]] : [];
      out.push(`<path d="${path([...from, ...estimated])}" fill="none" stroke-width="2" stroke-dasharray="6 4"/>`);
    }
    for (const p of s.points) {
      const fill = p.estimated ? '#ffffff' : s.color;
      out.push(`<circle cx="${fixed(xOf(p.exponent))}" cy="${fixed(yOf(p.ns))}" r="3" fill="${fill}" stroke-width="1.5"/>`);
    }
    out.push('</g>');
    const last = s.points[s.points.length - 1];
    if (last) labels.push({ y: yOf(last.ns), text: `${last.estimated ? '~' : ''}${timeLabel(last.ns)}`, color: s.color });
  }
  // End labels right of the plot, pushed apart where lines end close together.
  labels.sort((a, b) => a.y - b.y);
  for (let i = 1; i < labels.length; i++) labels[i].y = Math.max(labels[i].y, labels[i - 1].y + 14);
  for (const l of labels) out.push(`<text x="${left + plotWidth + 8}" y="${fixed(l.y + 4)}" fill="${l.color}" font-weight="600">${escape(l.text)}</text>`);

  // The legend, top left inside the plot, where no line runs: small lists are fast.
  const legendX = left + 14;
  const legendY = top + 14;
  const legendWidth = Math.max(...series.map((s) => s.label.length)) * 6.4 + 44;
  out.push(
    `<rect x="${legendX - 8}" y="${legendY - 6}" width="${fixed(legendWidth)}" height="${series.length * 19 + 8}" ` +
      'fill="#ffffff" fill-opacity="0.92" stroke="#cccccc"/>',
  );
  series.forEach((s, i) => {
    const y = legendY + 8 + i * 19;
    out.push(`<line x1="${legendX}" y1="${y}" x2="${legendX + 24}" y2="${y}" stroke="${s.color}" stroke-width="2.5"/>`);
    out.push(`<text x="${legendX + 32}" y="${y + 4}" fill="#222">${escape(s.label)}</text>`);
  });

  notes.forEach((line, i) => out.push(`<text x="${left}" y="${top + plotHeight + 64 + 16 * i}" fill="#555" font-size="11">${escape(line)}</text>`));
  out.push('</svg>');
  return `${out.join('\n')}\n`;
}
